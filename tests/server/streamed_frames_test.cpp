// A source that streams its frames with their changed areas: the frame step compares a view only
// where a frame says it changed, the full look still finds what no frame said, and a frame that
// comes wakes the frame step.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_fixture.h"
#include "frame_waker.h"

namespace tavrix::server {
namespace {

using platform::Colour;

struct WakeCounter : FrameWaker {
    void WakeFrameStep() override { ++wakes; }
    int wakes = 0;
};

struct Paint {
    int x;
    int y;
    bool reported;
};

class StreamedFramesTest : public CaptureFixture, public WakeCounter {};

// Blocks whose version differs between two tables.
int Bumped(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    int bumped = 0;
    for (std::size_t b = 0; b < before.size() && b < after.size(); ++b) {
        bumped += before[b] != after[b] ? 1 : 0;
    }
    return bumped;
}

TEST_F(StreamedFramesTest, TheFramesChangesDecideWhetherTheViewIsCompared) {
    struct Case {
        const char* what;
        std::vector<Paint> paints;
        FrameLook look;
        int bumped;
    };
    // The view is the desktop's top-left quarter; each paint lies in a block of its own.
    const Case cases[] = {
        {"a change the frame reports", {{10, 10, true}}, FrameLook::WhereChanged, 1},
        {"a change no frame reports", {{10, 10, false}}, FrameLook::WhereChanged, 0},
        {"a change reported outside the view only",
         {{10, 10, false}, {250, 200, true}},
         FrameLook::WhereChanged,
         0},
        {"a change reported elsewhere in the view: the whole view is compared",
         {{10, 10, false}, {100, 100, true}},
         FrameLook::WhereChanged,
         2},
        {"a change no frame reports, at a full look", {{10, 10, false}}, FrameLook::Full, 1},
    };
    capture.SetFrameWaker(this);
    desktop.SetStreaming(true);
    EXPECT_TRUE(capture.ChangesReported());
    RequestView(0, 0, 160, 120);
    capture.CaptureFrame(FrameLook::WhereChanged);
    ASSERT_TRUE(capture.CaptureReady());
    std::uint8_t shade = 0;
    for (const Case& one : cases) {
        // Whatever an earlier case left unseen is taken in first.
        capture.CaptureFrame(FrameLook::Full);
        const std::vector<std::uint8_t> before = Versions();
        wakes = 0;
        int reported = 0;
        for (const Paint& paint : one.paints) {
            const Colour colour{++shade, 0x20, 0x40};
            if (paint.reported) {
                desktop.Fill(paint.x, paint.y, 4, 4, colour);
                ++reported;
            } else {
                desktop.FillUnreported(paint.x, paint.y, 4, 4, colour);
            }
        }
        EXPECT_EQ(wakes, reported) << one.what;
        capture.CaptureFrame(one.look);
        EXPECT_EQ(Bumped(before, Versions()), one.bumped) << one.what;
        // The frame's changes were taken with it: the next frame has none.
        const std::vector<std::uint8_t> after = Versions();
        capture.CaptureFrame(FrameLook::WhereChanged);
        EXPECT_EQ(Versions(), after) << one.what;
    }
    // A source that stops streaming reports nothing: every frame step looks.
    desktop.SetStreaming(false);
    EXPECT_FALSE(capture.ChangesReported());
    capture.SetFrameWaker(nullptr);
}

}  // namespace
}  // namespace tavrix::server
