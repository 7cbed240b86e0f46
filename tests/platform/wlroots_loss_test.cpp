// A compositor that dies under the server: whichever of the capture, the change watch and the
// input finds out on its connection, the loss is said once, names that connection, and the
// capture grabs nothing more.
#include "wlroots_loss.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "scoped_variable.h"
#include "sway_session.h"
#include "virtual_keys.h"
#include "wlroots_capture.h"
#include "wlroots_damage.h"
#include "wlroots_input.h"

namespace tavrix::platform {
namespace {

constexpr int kWaitMs = 20000;

QImage Grey() {
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(0xFF808080u);
    return picture;
}

std::string LossOf(const std::string& connection, const std::string& why) {
    return "The Wayland compositor went away (its " + connection + " connection: " + why +
           "): nothing is captured. Restart TavrixServer once the compositor runs again.";
}

TEST(WlrootsLossTest, TheFirstConnectionThatFailsSaysSoOnceAndNothingMoreIsGrabbed) {
    if (!test::SwaySession::Installed()) {
        GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it), so there is "
                        "no wlroots compositor to lose";
    }
    // The parts connected besides the capture, and what makes the one under test look at its
    // connection after the compositor died.
    struct Parts {
        std::unique_ptr<WlrootsDamage> damage;
        std::unique_ptr<WlrootsInput> input;
    };
    struct Case {
        const char* connection;
        std::function<void(WlrootsLoss&, Parts&)> open;
        std::function<void(WlrootsCapture&, Parts&)> look;
    };
    const Case cases[] = {
        // Only the capture's connection: the loss is seen the next time it is asked.
        {"capture", [](WlrootsLoss&, Parts&) {},
         [](WlrootsCapture& capture, Parts&) { capture.WhyGone(); }},
        // The change watch reads its socket on the event loop: the loss comes unasked.
        {"change watch",
         [](WlrootsLoss& loss, Parts& parts) {
             parts.damage = std::make_unique<WlrootsDamage>(loss);
             ASSERT_EQ(parts.damage->Open().reason, "");
         },
         [](WlrootsCapture&, Parts&) {}},
        {"input",
         [](WlrootsLoss& loss, Parts& parts) {
             parts.input = std::make_unique<WlrootsInput>(loss);
             ASSERT_EQ(parts.input->Open().reason, "");
         },
         [](WlrootsCapture&, Parts& parts) { parts.input->MovePointer(5, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        test::SwaySession session(Grey());
        ASSERT_TRUE(session.Started()) << session.Log();
        const test::ScopedVariable variable("WAYLAND_DISPLAY", session.Socket());
        WlrootsLoss loss;
        std::vector<std::string> reports;
        loss.SetReportListener([&](const std::string& line) { reports.push_back(line); });
        Parts parts;
        ASSERT_NO_FATAL_FAILURE(c.open(loss, parts));
        // The capture reads its own connection only while the others have seen nothing.
        WlrootsCapture capture(loss);
        ASSERT_EQ(capture.Open().reason, "");
        int width = 0;
        int height = 0;
        ASSERT_TRUE(capture.Measure(width, height));
        EXPECT_EQ(capture.WhyGone(), "");

        session.Kill();
        ASSERT_TRUE(test::RunEventsUntil(
            [&] {
                c.look(capture, parts);
                return !reports.empty();
            },
            kWaitMs));
        ASSERT_EQ(reports.size(), 1u);
        // A socket closed under a reader or a writer.
        EXPECT_TRUE(reports[0] == LossOf(c.connection, "Broken pipe") ||
                    reports[0] == LossOf(c.connection, "Connection reset by peer"))
            << reports[0];
        EXPECT_EQ(capture.WhyGone(), reports[0]);
        // Nothing more is grabbed, and nothing more is said, however often the parts are asked.
        EXPECT_FALSE(capture.Measure(width, height));
        SourceImage image;
        EXPECT_FALSE(capture.Grab(0, 0, 10, 10, image));
        c.look(capture, parts);
        if (parts.input) {
            parts.input->Key(VK_A, true);
        }
        test::RunEventsUntil([] { return false; }, 100);
        EXPECT_EQ(reports.size(), 1u);
    }
}

}  // namespace
}  // namespace tavrix::platform
