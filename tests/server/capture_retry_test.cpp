// A capture that fails: a passing failure is tried again after ever longer pauses and not at
// every frame, a lasting one is said once, ends the client's session with its reason and is
// never tried again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_fixture.h"

namespace tavrix::server {
namespace {

// The desktop in memory, counting the frame steps that measure it: each try at a rebuild
// measures once.
class CountingDesktop : public platform::MemoryCapture {
public:
    using MemoryCapture::MemoryCapture;
    bool Measure(int& width, int& height) override {
        ++measures;
        return MemoryCapture::Measure(width, height);
    }
    int measures = 0;
};

class CaptureRetryTest : public CaptureFixture {
protected:
    // The client's view at sign-in, on the counting desktop's session.
    void RequestView() {
        retrying.AnnounceGrid();
        retrying.RequestView(ViewRequest{0, 0, 320, 240, 1, 0});
    }

    // Runs frame steps first to last and returns the ones that tried a rebuild.
    std::vector<int> FramesThatTried(int first, int last) {
        std::vector<int> tried;
        for (int frame = first; frame <= last; ++frame) {
            const int before = counting.measures;
            retrying.CaptureFrame();
            if (counting.measures != before) {
                tried.push_back(frame);
            }
        }
        return tried;
    }

    CountingDesktop counting{320, 240};
    std::vector<std::string> problems;
    CaptureSession retrying{settings, &counting, nullptr, this,
                            [this](const std::string& line) { problems.push_back(line); }};
};

TEST_F(CaptureRetryTest, APassingFailureIsTriedAgainAfterEverLongerPauses) {
    counting.SetFailing(true);
    RequestView();
    // The pause doubles from one frame step up to its longest.
    const std::vector<int> expected = {1, 2, 4, 8, 16, 32, 64, 128, 192};
    EXPECT_EQ(FramesThatTried(1, 200), expected);
    EXPECT_FALSE(retrying.CaptureReady());

    // Once the desktop is back, the next try builds, and a new failure starts again at the
    // shortest pause.
    counting.SetFailing(false);
    EXPECT_EQ(FramesThatTried(201, 256), std::vector<int>{256});
    EXPECT_TRUE(retrying.CaptureReady());
    EXPECT_FALSE(sent.empty());
    counting.SetFailing(true);
    retrying.CaptureFrame();  // the grab fails
    EXPECT_FALSE(retrying.CaptureReady());
    EXPECT_EQ(FramesThatTried(258, 262), (std::vector<int>{258, 260}));
    // None of it was lasting: nothing was said, and the client stays.
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(drops.empty());
}

// A client that signs in after another one's frame steps had reached a long pause is served at
// its first frame step once the desktop is back.
TEST_F(CaptureRetryTest, ANewClientIsNotKeptWaitingByAnEarlierClientsPause) {
    counting.SetFailing(true);
    RequestView();
    EXPECT_EQ(FramesThatTried(1, 100), (std::vector<int>{1, 2, 4, 8, 16, 32, 64}));
    signedIn = false;
    retrying.CaptureFrame();
    counting.SetFailing(false);
    signedIn = true;
    RequestView();
    EXPECT_EQ(FramesThatTried(1, 1), std::vector<int>{1});
    EXPECT_TRUE(retrying.CaptureReady());
    EXPECT_FALSE(sent.empty());
    EXPECT_TRUE(problems.empty());
}

TEST_F(CaptureRetryTest, ALastingFailureIsSaidOnceEndsTheSessionAndIsNotTriedAgain) {
    const std::string why = "the desktop's pixel format cannot be converted";
    const std::string line = "Cannot capture the desktop: " + why + ".";
    counting.SetBroken(why);
    RequestView();
    retrying.CaptureFrame();
    EXPECT_EQ(problems, std::vector<std::string>{line});
    EXPECT_FALSE(retrying.CaptureReady());
    EXPECT_TRUE(sent.empty());

    // The client is told why and goes; so does every client after it, and no frame step tries
    // the desktop again.
    for (std::size_t client = 1; client <= 3; ++client) {
        signedIn = true;
        EXPECT_TRUE(FramesThatTried(1, 100).empty());
        ASSERT_EQ(drops.size(), client);
        EXPECT_EQ(drops.back(), line);
    }
    EXPECT_EQ(retrying.WhyDesktopGone(), line);
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace tavrix::server
