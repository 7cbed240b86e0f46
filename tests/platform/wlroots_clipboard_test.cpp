#include "wlroots_clipboard.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QProcess>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "scoped_variable.h"
#include "sway_session.h"
#include "wlroots_loss.h"

namespace tavrix::platform {
namespace {

constexpr std::size_t kLimit = 1024 * 1024;
constexpr int kWaitMs = 20000;

// Text of the given size whose bytes all count: a misplaced or lost chunk shows.
std::string Numbered(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += std::to_string(line) + " é€ß Привет 你好\n";
    }
    text.resize(size);
    return text;
}

// A headless sway with the server's clipboard connected to it and watched; wl-copy and wl-paste
// (wl-clipboard) are the programs on the desktop that copy and paste.
class WlrootsClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::SwaySession::Installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it), so there "
                            "is no wlroots compositor to reach";
        }
        ASSERT_TRUE(session.Started()) << session.Log();
        waylandDisplay =
            std::make_unique<test::ScopedVariable>("WAYLAND_DISPLAY", session.Socket());
        ASSERT_EQ(clipboard.Open().reason, "");
    }

    void Watch() {
        clipboard.Watch([this](const ClipboardContent& content) { reports.push_back(content); },
                        kLimit);
    }

    // Copies the text on the desktop as a program there does, serving it until something else
    // is copied.
    void Copy(const std::string& text) {
        ASSERT_TRUE(session.Launch("wl-copy",
                                   {"--foreground", "--type", "text/plain;charset=utf-8"},
                                   QByteArray::fromStdString(text)));
    }

    // Waits for the next report.
    bool Reported(std::size_t count) {
        return test::RunEventsUntil([&] { return reports.size() >= count; }, kWaitMs);
    }

    // What a program on the desktop pastes from the selection, or the primary selection; none
    // while there is nothing to paste.
    std::optional<std::string> Paste(bool primary) {
        QStringList arguments = {"--no-newline"};
        if (primary) {
            arguments << "--primary";
        }
        QByteArray output;
        if (!session.Run("wl-paste", arguments, output)) {
            return std::nullopt;
        }
        return output.toStdString();
    }

    test::SwaySession session{Grey()};
    std::unique_ptr<test::ScopedVariable> waylandDisplay;
    WlrootsLoss loss;
    WlrootsClipboard clipboard{loss};
    std::vector<ClipboardContent> reports;

private:
    static QImage Grey() {
        QImage picture(200, 150, QImage::Format_RGB32);
        picture.fill(0xFF808080u);
        return picture;
    }
};

TEST_F(WlrootsClipboardTest, TextCopiedOnTheDesktopReachesTheWatcherUpToTheLimit) {
    // What the clipboard held before the watch began is the watcher's first news.
    Copy("held before");
    ASSERT_TRUE(test::RunEventsUntil([&] { return Paste(false) == "held before"; }, kWaitMs))
        << session.Log();
    Watch();
    ASSERT_TRUE(Reported(1));
    EXPECT_EQ(reports[0].text, "held before");
    EXPECT_FALSE(reports[0].tooLarge);
    const struct {
        std::string copied;
        bool tooLarge;
    } cases[] = {
        {"é€ß Привет 你好", false},
        {Numbered(kLimit), false},
        {Numbered(2 * kLimit), true},
        // Small text after a refusal comes as ever.
        {"after", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied.size());
        const std::size_t before = reports.size();
        Copy(c.copied);
        ASSERT_TRUE(Reported(before + 1));
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(reports.back().tooLarge, c.tooLarge);
        EXPECT_EQ(reports.back().text.size(), c.tooLarge ? 0u : c.copied.size());
        EXPECT_TRUE(reports.back().text == (c.tooLarge ? std::string() : c.copied));
    }
    EXPECT_EQ(loss.Report(), "");
}

TEST_F(WlrootsClipboardTest, OfferedTextIsPastedOnTheDesktopAndNotReportedBack) {
    Watch();
    for (const std::string& offered : {std::string("é€ß Привет 你好"), Numbered(kLimit)}) {
        SCOPED_TRACE(offered.size());
        clipboard.Offer(offered);
        // Both selections, each read by a program of its own while the event loop runs.
        for (const bool primary : {false, true}) {
            const std::optional<std::string> pasted = Paste(primary);
            ASSERT_TRUE(pasted.has_value()) << primary << session.Log();
            EXPECT_EQ(pasted->size(), offered.size()) << primary;
            EXPECT_TRUE(*pasted == offered) << primary;
        }
    }
    // Our own text never came back; what the desktop copies after it does.
    EXPECT_EQ(reports.size(), 0u);
    Copy("copied on the desktop");
    ASSERT_TRUE(Reported(1));
    EXPECT_EQ(reports[0].text, "copied on the desktop");
    EXPECT_EQ(Paste(true), std::optional<std::string>(Numbered(kLimit)));
}

// Text we offered and still own is what the desktop's clipboard holds, so a new watch is told
// it too (above the limit as too large); once a program copies, a new watch reads that one's.
TEST_F(WlrootsClipboardTest, WatchingTellsOurOwnOfferedTextWhileItIsTheSelection) {
    const struct {
        std::string offered;
        bool tooLarge;
    } cases[] = {{"é€ß Привет 你好", false}, {Numbered(kLimit + 1), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.size());
        clipboard.Offer(c.offered);
        ASSERT_EQ(Paste(false), std::optional<std::string>(c.offered)) << session.Log();
        reports.clear();
        Watch();
        ASSERT_TRUE(Reported(1));
        EXPECT_EQ(reports.back().tooLarge, c.tooLarge);
        EXPECT_TRUE(reports.back().text == (c.tooLarge ? std::string() : c.offered));
    }
    Copy("theirs");
    ASSERT_TRUE(Reported(2));
    reports.clear();
    Watch();
    ASSERT_TRUE(Reported(1));
    EXPECT_EQ(reports.back().text, "theirs");
    EXPECT_EQ(loss.Report(), "");
}

// A program that asks for the text and stops reading it keeps no one else waiting.
TEST_F(WlrootsClipboardTest, AReaderThatStopsHoldsUpNoOther) {
    const std::string offered = Numbered(kLimit);
    clipboard.Offer(offered);
    // wl-paste into a reader that takes two bytes and no more: once the pipe between them is
    // full, wl-paste reads no more of ours either.
    QProcess stuck;
    QProcess reader;
    stuck.setProcessEnvironment(session.ClientEnvironment());
    stuck.setStandardOutputProcess(&reader);
    reader.start("sh", {"-c", "head -c 2; exec sleep 600"});
    stuck.start("wl-paste", {"--no-newline"});
    QByteArray taken;
    ASSERT_TRUE(test::RunEventsUntil(
        [&] {
            taken += reader.readAllStandardOutput();
            return taken.size() >= 2;
        },
        kWaitMs));
    EXPECT_EQ(taken.toStdString(), offered.substr(0, 2));
    for (int other = 0; other < 2; ++other) {
        EXPECT_EQ(Paste(false), std::optional<std::string>(offered)) << other;
    }
    for (QProcess* process : {&stuck, &reader}) {
        process->kill();
        process->waitForFinished(kWaitMs);
    }
}

TEST(WlrootsClipboardWithoutACompositorTest, SaysWhyItCannotReachIt) {
    const test::ScopedVariable variable("WAYLAND_DISPLAY", "/nonexistent/wayland-9");
    WlrootsLoss loss;
    WlrootsClipboard clipboard(loss);
    EXPECT_EQ(clipboard.Open().reason,
              "cannot connect to the Wayland display /nonexistent/wayland-9");
    // Nothing to reach: nothing happens.
    clipboard.Watch([](const ClipboardContent&) { FAIL(); }, kLimit);
    clipboard.Offer("text");
}

}  // namespace
}  // namespace tavrix::platform
