// The pace of the view's paints on a clock of the test's own: at once after a quiet time, at most
// one paint an interval under a stream of changes, the last change always painted, across the
// wrap of the 32-bit clock.
#include "paint_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrix::client::test {
namespace {

constexpr std::uint32_t kInterval = 33;

TEST(PaintPacerTest, PaintsAtOnceAfterAQuietTimeAndOtherwiseWhenTheIntervalEnds) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> lastPaint;
        std::uint32_t now;
        std::uint32_t paintTime;
    };
    const Case cases[] = {
        {"first change of the view", std::nullopt, 1000, 1000},
        {"long after the last paint", 1000, 5000, 5000},
        {"exactly an interval after", 1000, 1033, 1033},
        {"just after a paint", 1000, 1001, 1033},
        {"at the same tick as a paint", 1000, 1000, 1033},
        {"within the interval, across the wrap", 0xFFFFFFF0u, 0x00000005u, 0x00000011u},
        {"after the interval, across the wrap", 0xFFFFFFF0u, 0x00000020u, 0x00000020u},
    };
    for (const Case& c : cases) {
        PaintPacer pacer(kInterval);
        if (c.lastPaint) {
            pacer.Painted(*c.lastPaint);
        }
        EXPECT_EQ(pacer.PaintTime(c.now), c.paintTime) << c.what;
    }
}

// The view's loop on a fake clock: a change arms a zero-time timer unless one waits already;
// when it fires, the frame is painted if the pacer says now, else the timer waits for its time.
struct PacedView {
    PaintPacer pacer{kInterval};
    bool dirty = false;
    std::optional<std::uint32_t> timer;
    std::vector<std::uint32_t> paints;

    void Change(std::uint32_t now) {
        dirty = true;
        if (!timer) {
            timer = now;
        }
    }
    void RunTimer(std::uint32_t now) {
        if (!timer || *timer != now) {
            return;
        }
        timer.reset();
        const std::uint32_t paintTime = pacer.PaintTime(now);
        if (paintTime != now) {
            timer = paintTime;
        } else if (dirty) {
            pacer.Painted(now);
            paints.push_back(now);
            dirty = false;
        }
    }
};

TEST(PaintPacerTest, AStreamOfChangesIsPaintedAtMostOnceAnIntervalAndToTheLast) {
    // Starts just before the wrap, so the stream crosses it.
    for (const std::uint32_t start : {1000u, 0xFFFFFF00u}) {
        PacedView view;
        // A change every 5 ms for a second, blocks of a burst sharing their tick, then a quiet
        // time and one lone change.
        std::vector<std::uint32_t> changes;
        for (std::uint32_t t = 0; t < 1000; t += 5) {
            changes.push_back(start + t);
            changes.push_back(start + t);
        }
        const std::uint32_t lone = start + 1500;
        changes.push_back(lone);
        std::size_t next = 0;
        for (std::uint32_t t = 0; t <= 2000; ++t) {
            const std::uint32_t now = start + t;
            while (next < changes.size() && changes[next] == now) {
                view.Change(now);
                ++next;
            }
            view.RunTimer(now);
        }
        ASSERT_FALSE(view.paints.empty()) << start;
        EXPECT_EQ(view.paints.front(), start) << "the first change waits for nothing";
        for (std::size_t i = 1; i < view.paints.size(); ++i) {
            EXPECT_GE(view.paints[i] - view.paints[i - 1], kInterval) << start << ", paint " << i;
        }
        // Every change, the last of the stream too, is painted within an interval of it.
        for (const std::uint32_t change : changes) {
            bool painted = false;
            for (const std::uint32_t paint : view.paints) {
                painted = painted || paint - change <= kInterval;
            }
            EXPECT_TRUE(painted) << start << ", change at " << change - start;
        }
        EXPECT_EQ(view.paints.back(), lone) << "after a quiet time, painted at once";
        EXPECT_FALSE(view.dirty);
        EXPECT_FALSE(view.timer);
    }
}

}  // namespace
}  // namespace tavrix::client::test
