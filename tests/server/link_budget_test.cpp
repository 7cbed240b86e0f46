#include "link_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix::server {
namespace {

constexpr std::int32_t kIntervalMs = 25;
constexpr std::size_t kMiB = 1024 * 1024;

// A client's link on a fake clock: each millisecond it takes `bytesPerMs` of what waits for it.
// A frame step every interval queues pictures of `pictureBytes` while the budget allows, up to
// `dueBytes` a step, the picture that crosses the line included.
class FakeLink {
public:
    FakeLink(double bytesPerMs, std::size_t pictureBytes, std::size_t dueBytes,
             std::uint32_t startTick = 1000)
        : bytesPerMs_(bytesPerMs),
          pictureBytes_(pictureBytes),
          dueBytes_(dueBytes),
          tick_(startTick) {}

    // One frame step, then an interval of draining; returns what the step queued.
    std::size_t Step() {
        budget.StartStep(tick_, queued, kIntervalMs);
        queuedAtStep = queued;
        std::size_t sent = 0;
        while (sent < dueBytes_ && budget.Allowance() > 0) {
            budget.CountSent(pictureBytes_);
            sent += pictureBytes_;
        }
        queued += sent;
        mostQueued = std::max(mostQueued, queued);
        const auto drained = static_cast<std::size_t>(bytesPerMs_ * kIntervalMs);
        delivered += std::min(queued, drained);
        queued -= std::min(queued, drained);
        tick_ += kIntervalMs;
        return sent;
    }

    void SetBytesPerMs(double bytesPerMs) { bytesPerMs_ = bytesPerMs; }

    LinkBudget budget;
    std::size_t queued = 0;
    std::size_t queuedAtStep = 0;
    std::size_t mostQueued = 0;
    std::size_t delivered = 0;

private:
    double bytesPerMs_;
    std::size_t pictureBytes_;
    std::size_t dueBytes_;
    std::uint32_t tick_;
};

TEST(LinkBudgetTest, AFastLinkGetsAWholeViewInOneStepWithinAFewSteps) {
    // A view of 1 MB changes wholly at every step, over a link of 1 GB/s.
    constexpr std::size_t kView = 1000 * 1000;
    FakeLink link(1e6, 10000, kView);
    std::vector<std::size_t> sent;
    for (int step = 0; step < 8; ++step) {
        sent.push_back(link.Step());
    }
    // A new connection starts at once with its start budget, the picture that crosses it
    // included, and each step that its link empties before the next doubles it.
    EXPECT_GE(sent[0], LinkBudget::kStartBytes);
    EXPECT_LT(sent[0], LinkBudget::kStartBytes + 10000);
    for (std::size_t step = 1; step < 4; ++step) {
        EXPECT_GE(sent[step], 2 * sent[step - 1] - 10000) << "step " << step;
    }
    EXPECT_EQ(sent[5], kView);
    EXPECT_EQ(sent[7], kView);
    EXPECT_LE(link.mostQueued, LinkBudget::kMaxQueuedBytes + 10000);
}

TEST(LinkBudgetTest, ASlowLinkKeepsAboutOneIntervalOfItsDrainQueued) {
    // 100 KB/s, pictures of 1000 bytes, always more due than it takes; once across the wrap of
    // the clock.
    constexpr double kBytesPerMs = 100;
    constexpr double kOneInterval = kBytesPerMs * kIntervalMs;
    for (const std::uint32_t start : {1000u, 0xFFFFF000u}) {
        FakeLink link(kBytesPerMs, 1000, 64 * kMiB, start);
        // The start budget drains away within a few seconds.
        for (int step = 0; step < 200; ++step) {
            link.Step();
        }
        const std::size_t deliveredBefore = link.delivered;
        for (int step = 0; step < 200; ++step) {
            link.Step();
            EXPECT_GE(link.queuedAtStep, kOneInterval / 2) << "start " << start << " step " << step;
            EXPECT_LE(link.queuedAtStep, kOneInterval + 1000) << "start " << start;
        }
        // Never idle between two steps, so it carries all it can.
        EXPECT_EQ(link.delivered - deliveredBefore, static_cast<std::size_t>(200 * kOneInterval));
        EXPECT_NEAR(link.budget.BytesPerMs(), kBytesPerMs, kBytesPerMs / 10);
    }
}

TEST(LinkBudgetTest, AStalledPeerGetsNothingMoreOnceTheCapIsReachedAndRecovers) {
    // A fast link, then a peer that stops reading: what waits for it never passes the cap.
    FakeLink link(1e6, 10000, 64 * kMiB);
    for (int step = 0; step < 10; ++step) {
        link.Step();
    }
    ASSERT_EQ(link.budget.Line(), LinkBudget::kMaxQueuedBytes);
    link.SetBytesPerMs(0);
    std::size_t sentWhileStalled = 0;
    for (int step = 0; step < 200; ++step) {
        const std::size_t sent = link.Step();
        sentWhileStalled += sent;
        if (step > 0) {
            EXPECT_EQ(sent, 0u) << "step " << step;
        }
    }
    EXPECT_LE(sentWhileStalled, LinkBudget::kMaxQueuedBytes + 10000);
    EXPECT_LE(link.mostQueued, LinkBudget::kMaxQueuedBytes + 10000);

    // It reads again: the next step after its queue emptied sends at once, and soon as much as
    // before.
    link.SetBytesPerMs(1e6);
    link.Step();
    EXPECT_EQ(link.queued, 0u);
    EXPECT_GT(link.Step(), 0u);
    for (int step = 0; step < 3; ++step) {
        link.Step();
    }
    EXPECT_EQ(link.budget.Line(), LinkBudget::kMaxQueuedBytes);
}

TEST(LinkBudgetTest, StepsWithinOneTickShareTheirAllowance) {
    LinkBudget budget;
    budget.StartStep(500, 0, kIntervalMs);
    budget.CountSent(LinkBudget::kStartBytes - 100);
    EXPECT_EQ(budget.Allowance(), 100u);
    // Nothing has drained yet at the same tick: the second step may add only what is left.
    budget.StartStep(500, LinkBudget::kStartBytes - 100, kIntervalMs);
    EXPECT_EQ(budget.Allowance(), 100u);
    budget.CountSent(100);
    EXPECT_EQ(budget.Allowance(), 0u);
}

}  // namespace
}  // namespace tavrix::server
