#include "x11_clipboard.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard_tool.h"
#include "display_variable.h"
#include "event_loop.h"
#include "x11_back_end.h"
#include "x11_display_loss.h"
#include "x11_error_trap.h"
#include "xvfb_display.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {
namespace {

constexpr std::size_t kLimit = std::size_t{1} << 20;
constexpr int kReportTimeoutMs = 30000;

const std::string kUnicode = "é€ß Привет 你好";

// Text of the given length, lines of letters that differ from line to line.
std::string LongText(std::size_t length) {
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = i % 80 == 79 ? '\n' : static_cast<char>('a' + (i * 7 + i / 80) % 26);
    }
    return text;
}

// The clipboard of a private Xvfb, watched and offered to by the test, beside the programs its
// users copy and paste with.
class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.Started()) {
            GTEST_SKIP() << "Xvfb could not be started, so there is no X clipboard to use";
        }
        displayVariable = std::make_unique<test::DisplayVariable>(display.Name());
        ASSERT_TRUE(clipboard.Open());
    }

    void StartWatching() {
        clipboard.Watch([this](const ClipboardContent& content) { reports.push_back(content); },
                        kLimit);
    }

    // Waits for the report after `before` ones.
    bool AwaitReport(std::size_t before) {
        return test::RunEventsUntil([&] { return reports.size() > before; }, kReportTimeoutMs);
    }

    bool CopyWithXclip(const std::string& text, const std::string& target = "UTF8_STRING") {
        return test::CopyWith(
            "xclip", {"-display", display.Name(), "-selection", "clipboard", "-t", target, "-i"},
            text);
    }

    std::optional<std::string> PasteWithXclip(const std::string& target = "UTF8_STRING") {
        return test::PasteWith(
            "xclip", {"-display", display.Name(), "-selection", "clipboard", "-t", target, "-o"});
    }

    test::XvfbDisplay display{64, 64};
    std::unique_ptr<test::DisplayVariable> displayVariable;
    X11Clipboard clipboard;
    std::vector<ClipboardContent> reports;
};

TEST_F(X11ClipboardTest, TextCopiedByAnotherProgramReachesTheWatcherOnce) {
    StartWatching();
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string copied;
        std::string expected;
        bool tooLarge;
    };
    const std::vector<std::string> xclip = {"-display", display.Name(), "-selection", "clipboard",
                                            "-i"};
    const std::vector<std::string> xclipLatin1 = {
        "-display", display.Name(), "-selection", "clipboard", "-t", "STRING", "-i"};
    const std::vector<std::string> xsel = {"--display", display.Name(), "-b", "-i"};
    const Case cases[] = {
        {"ASCII", "xclip", xclip, "Hello, desktop", "Hello, desktop", false},
        {"Unicode", "xclip", xclip, kUnicode, kUnicode, false},
        // A program that offers only STRING gives Latin-1, which arrives as UTF-8.
        {"Latin-1 only", "xclip", xclipLatin1, "caf\xe9 \xdf", "café ß", false},
        // xclip sends even megabytes as one property, xsel through INCR above 256 KiB.
        {"1 MiB whole", "xclip", xclip, LongText(kLimit), LongText(kLimit), false},
        {"1 MiB through INCR", "xsel", xsel, LongText(kLimit), LongText(kLimit), false},
        {"2 MiB whole", "xclip", xclip, LongText(2 * kLimit), "", true},
        {"2 MiB through INCR", "xsel", xsel, LongText(2 * kLimit), "", true},
        {"small after large", "xsel", xsel, "short", "short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = reports.size();
        ASSERT_TRUE(test::CopyWith(c.program, c.arguments, c.copied));
        ASSERT_TRUE(AwaitReport(before));
        EXPECT_EQ(reports.back().tooLarge, c.tooLarge);
        EXPECT_TRUE(reports.back().text == c.expected)
            << reports.back().text.size() << " bytes reported, " << c.expected.size()
            << " expected";
        // Text too large to take stays the desktop's, whole, for the programs there.
        // The owner may still be ending the transfer it made to the watcher, and refuse a paste
        // meanwhile.
        if (c.tooLarge) {
            std::optional<std::string> pasted;
            ASSERT_TRUE(test::RunEventsUntil(
                [&] {
                    pasted = PasteWithXclip();
                    return pasted.has_value();
                },
                kReportTimeoutMs));
            EXPECT_EQ(pasted->size(), c.copied.size());
        }
    }
    // Each change once: the last copy, read back by xclip, has brought no further report.
    EXPECT_EQ(PasteWithXclip(), "short");
    EXPECT_EQ(reports.size(), std::size(cases));
}

// An owner on a connection of the test's own that sends its text through INCR piece by piece,
// naming no length beforehand, and counts what it sent.
class PieceByPieceOwner {
public:
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    PieceByPieceOwner(const std::string& name, std::string text)
        : display_(XOpenDisplay(name.c_str())), text_(std::move(text)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        incr_ = XInternAtom(display_, "INCR", False);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_,
                           CurrentTime);
        XSync(display_, False);
    }
    ~PieceByPieceOwner() { XCloseDisplay(display_); }
    PieceByPieceOwner(const PieceByPieceOwner&) = delete;
    PieceByPieceOwner& operator=(const PieceByPieceOwner&) = delete;

    // Answers what has come so far; for the condition of a wait.
    void Serve() {
        const X11ErrorTrap trap;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                Start(event.xselectionrequest);
            } else if (event.type == PropertyNotify && event.xproperty.window == requestor_ &&
                       event.xproperty.atom == property_ &&
                       event.xproperty.state == PropertyDelete) {
                const std::size_t piece = std::min(kPieceBytes, text_.size() - sent_);
                XChangeProperty(display_, requestor_, property_, utf8_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data() + sent_),
                                static_cast<int>(piece));
                sent_ += piece;
            }
        }
        trap.Failed(display_);
    }

    std::size_t SentBytes() const { return sent_; }

private:
    void Start(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        if (request.target == utf8_) {
            requestor_ = request.requestor;
            property_ = request.property;
            sent_ = 0;
            XSelectInput(display_, requestor_, PropertyChangeMask);
            const long unknown = 0;
            XChangeProperty(display_, requestor_, property_, incr_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&unknown), 1);
            reply.xselection.property = property_;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    }

    Display* display_;
    std::string text_;
    Window window_ = 0;
    Atom utf8_ = 0;
    Atom incr_ = 0;
    Window requestor_ = 0;
    Atom property_ = 0;
    std::size_t sent_ = 0;
};

TEST_F(X11ClipboardTest, AnIncrTransferOfUnknownLengthIsReadToItsEndOrLetThroughBeyondTheLimit) {
    StartWatching();
    const struct {
        const char* name;
        std::size_t length;
        bool tooLarge;
    } cases[] = {
        {"below the limit", kLimit - 5, false},
        {"at the limit", kLimit, false},
        {"beyond the limit", 2 * kLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = reports.size();
        const std::string text = LongText(c.length);
        PieceByPieceOwner owner(display.Name(), text);
        ASSERT_TRUE(test::RunEventsUntil(
            [&] {
                owner.Serve();
                return reports.size() > before;
            },
            kReportTimeoutMs));
        EXPECT_EQ(reports.back().tooLarge, c.tooLarge);
        EXPECT_TRUE(reports.back().text == (c.tooLarge ? "" : text));
        // Text too large is let through to its end, so the owner is not left waiting.
        EXPECT_EQ(owner.SentBytes(), text.size());
    }
}

TEST_F(X11ClipboardTest, WatchingReadsWhatTheClipboardAlreadyHolds) {
    ASSERT_TRUE(CopyWithXclip("copied before"));
    StartWatching();
    ASSERT_TRUE(AwaitReport(0));
    EXPECT_EQ(reports.back().text, "copied before");
}

// A reading started anew leaves the window of the one before in place: an owner that wrote its
// answer to a window already gone would get an X error, which ends xclip and the text it held.
TEST_F(X11ClipboardTest, AReadingStartedAnewLeavesTheOwnerServing) {
    ASSERT_TRUE(CopyWithXclip("still here"));
    // Whether xclip answers the first reading before it is put aside is up to the scheduler, so
    // the steps go a few times.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = reports.size();
        StartWatching();
        StartWatching();
        ASSERT_TRUE(AwaitReport(before));
        EXPECT_EQ(reports.back().text, "still here");
        test::RunEventsFor(100);
        ASSERT_EQ(PasteWithXclip(), "still here");
    }
}

// Text we offered and still own is what the clipboard holds, so a new watch is told it too
// (above the limit as too large); once another program copies, a new watch reads that one's.
TEST_F(X11ClipboardTest, WatchingTellsOurOwnOfferedTextWhileItIsTheClipboards) {
    const struct {
        std::string offered;
        bool tooLarge;
    } cases[] = {{kUnicode, false}, {LongText(kLimit + 1), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.size());
        clipboard.Offer(c.offered);
        reports.clear();
        StartWatching();
        ASSERT_TRUE(AwaitReport(0));
        EXPECT_EQ(reports.back().tooLarge, c.tooLarge);
        EXPECT_TRUE(reports.back().text == (c.tooLarge ? std::string() : c.offered));
    }
    ASSERT_TRUE(CopyWithXclip("theirs"));
    ASSERT_TRUE(AwaitReport(1));
    reports.clear();
    StartWatching();
    ASSERT_TRUE(AwaitReport(0));
    EXPECT_EQ(reports.back().text, "theirs");
}

TEST_F(X11ClipboardTest, OfferedTextIsPastedByOtherProgramsFromClipboardAndPrimary) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> readers = {
        {"xclip", {"-display", display.Name(), "-selection", "clipboard", "-o"}},
        {"xsel", {"--display", display.Name(), "-b", "-o"}},
        {"xsel", {"--display", display.Name(), "-p", "-o"}},
    };
    // The megabyte goes through INCR, in pieces of the core maximum request.
    for (const std::string& text : {std::string("Hello, desktop"), kUnicode, LongText(kLimit)}) {
        clipboard.Offer(text);
        for (const auto& [program, arguments] : readers) {
            SCOPED_TRACE(std::string(program) + " " + arguments[2] + ", " +
                         std::to_string(text.size()) + " bytes");
            const std::optional<std::string> pasted = test::PasteWith(program, arguments);
            ASSERT_TRUE(pasted);
            EXPECT_TRUE(*pasted == text) << pasted->size() << " bytes pasted";
        }
    }
}

TEST_F(X11ClipboardTest, AnswersEachTargetAndRefusesOthers) {
    clipboard.Offer("café €");
    struct Case {
        const char* target;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"TARGETS", "TARGETS\nUTF8_STRING\nSTRING\nTEXT\nTIMESTAMP\n"},
        {"UTF8_STRING", "café €"},
        // Latin-1 has no euro sign.
        {"STRING", "caf\xe9 ?"},
        // TEXT in Latin-1 would lose the euro sign, so it comes as UTF-8.
        {"TEXT", "café €"},
        {"image/png", std::nullopt},
        {"MULTIPLE", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(PasteWithXclip(c.target), c.expected);
    }
    // Text Latin-1 holds whole comes as TEXT in Latin-1.
    clipboard.Offer("café");
    EXPECT_EQ(PasteWithXclip("TEXT"), "caf\xe9");
}

// A requestor on a connection of the test's own that asks for the clipboard's text and, once
// it comes through INCR, takes no piece of it.
class StalledRequestor {
public:
    explicit StalledRequestor(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        property_ = XInternAtom(display_, "STALLED", False);
        XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                          XInternAtom(display_, "UTF8_STRING", False), property_, window_,
                          CurrentTime);
        XFlush(display_);
    }
    ~StalledRequestor() { XCloseDisplay(display_); }
    StalledRequestor(const StalledRequestor&) = delete;
    StalledRequestor& operator=(const StalledRequestor&) = delete;

    // Waits for the answer; true when it starts an INCR transfer.
    bool AwaitIncrementalAnswer() {
        Atom type = None;
        test::RunEventsUntil(
            [&] {
                XEvent event;
                while (type == None && XPending(display_) > 0) {
                    XNextEvent(display_, &event);
                    if (event.type == SelectionNotify && event.xselection.property == property_) {
                        int format = 0;
                        unsigned long items = 0;
                        unsigned long after = 0;
                        unsigned char* data = nullptr;
                        XGetWindowProperty(display_, window_, property_, 0, 1, False,
                                           AnyPropertyType, &type, &format, &items, &after, &data);
                        XFree(data);
                    }
                }
                return type != None;
            },
            kReportTimeoutMs);
        return type == XInternAtom(display_, "INCR", False);
    }

private:
    Display* display_;
    Window window_ = 0;
    Atom property_ = 0;
};

TEST_F(X11ClipboardTest, SeveralProgramsPasteLargeTextAtOnce) {
    const std::string text = LongText(kLimit + 12345);
    clipboard.Offer(text);
    // One that never takes a piece holds up none of the others.
    StalledRequestor stalled(display.Name());
    ASSERT_TRUE(stalled.AwaitIncrementalAnswer());
    // Each reader holds its INCR transfer open while the others run.
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < 4; ++i) {
        auto reader = std::make_unique<QProcess>();
        reader->setStandardErrorFile(QProcess::nullDevice());
        const QString name = QString::fromStdString(display.Name());
        if (i % 2 == 0) {
            reader->start("xclip", {"-display", name, "-selection", "clipboard", "-o"});
        } else {
            reader->start("xsel", {"--display", name, "-b", "-o"});
        }
        ASSERT_TRUE(reader->waitForStarted());
        readers.push_back(std::move(reader));
    }
    ASSERT_TRUE(test::RunEventsUntil(
        [&] {
            return std::all_of(readers.begin(), readers.end(), [](const auto& reader) {
                return reader->state() == QProcess::NotRunning;
            });
        },
        kReportTimeoutMs));
    for (const auto& reader : readers) {
        EXPECT_EQ(reader->exitCode(), 0);
        EXPECT_TRUE(reader->readAllStandardOutput().toStdString() == text);
    }
}

TEST_F(X11ClipboardTest, ANewOwnerAfterOurOfferIsReportedAndOurOffersAreNot) {
    StartWatching();
    clipboard.Offer("ours");
    ASSERT_EQ(PasteWithXclip(), "ours");
    ASSERT_TRUE(CopyWithXclip("theirs"));
    ASSERT_TRUE(AwaitReport(0));
    EXPECT_EQ(reports.back().text, "theirs");
    // xclip took the clipboard only: the primary selection is still ours.
    EXPECT_EQ(test::PasteWith("xsel", {"--display", display.Name(), "-p", "-o"}), "ours");
    clipboard.Offer("ours again");
    EXPECT_EQ(PasteWithXclip(), "ours again");
    EXPECT_EQ(reports.size(), 1u);
}

// An owner on a connection of the test's own that takes the clipboard and never answers.
class SilentOwner {
public:
    explicit SilentOwner(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_,
                           CurrentTime);
        XSync(display_, False);
    }
    ~SilentOwner() { XCloseDisplay(display_); }
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    // Waits for a request for the clipboard and watches its requestor's window.
    bool AwaitRequest() {
        return test::RunEventsUntil(
            [&] {
                XEvent event;
                while (XPending(display_) > 0) {
                    XNextEvent(display_, &event);
                    if (event.type == SelectionRequest) {
                        requestor_ = event.xselectionrequest.requestor;
                        const X11ErrorTrap trap;
                        XSelectInput(display_, requestor_, StructureNotifyMask);
                        // Gone already, it was given up on.
                        gone_ = trap.Failed(display_);
                    }
                }
                return requestor_ != 0;
            },
            kReportTimeoutMs);
    }

    // Waits until the requestor gave up and destroyed its window.
    bool AwaitRequestorGone() {
        return test::RunEventsUntil(
            [&] {
                XEvent event;
                while (XPending(display_) > 0) {
                    XNextEvent(display_, &event);
                    gone_ = gone_ || (event.type == DestroyNotify &&
                                      event.xdestroywindow.window == requestor_);
                }
                return gone_;
            },
            kReportTimeoutMs);
    }

private:
    Display* display_;
    Window window_ = 0;
    Window requestor_ = 0;
    bool gone_ = false;
};

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersIsGivenUpOnAndTheNextChangeIsRead) {
    StartWatching();
    SilentOwner silent(display.Name());
    ASSERT_TRUE(silent.AwaitRequest());
    ASSERT_TRUE(silent.AwaitRequestorGone());
    ASSERT_TRUE(CopyWithXclip("after the silence"));
    ASSERT_TRUE(AwaitReport(0));
    EXPECT_EQ(reports.back().text, "after the silence");
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(X11ClipboardTest, ANewOwnerDuringAReadingStartsAfresh) {
    StartWatching();
    SilentOwner silent(display.Name());
    ASSERT_TRUE(silent.AwaitRequest());
    ASSERT_TRUE(CopyWithXclip("the newer text"));
    ASSERT_TRUE(AwaitReport(0));
    EXPECT_EQ(reports.back().text, "the newer text");
    // The reading left behind is gone with its window.
    EXPECT_TRUE(silent.AwaitRequestorGone());
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(X11ClipboardTest, TheX11BackEndSharesItsClipboard) {
    std::unique_ptr<DesktopBackEnd> backEnd;
    ASSERT_TRUE(OpenX11BackEnd(backEnd));
    ASSERT_NE(backEnd->Clipboard(), nullptr);
    backEnd->Clipboard()->Offer("from the back end");
    EXPECT_EQ(PasteWithXclip(), "from the back end");
}

TEST(X11ClipboardLossTest, ALostDisplayIsReported) {
    test::XvfbDisplay display(64, 64);
    if (!display.Started()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const test::DisplayVariable variable(display.Name());
    X11DisplayLoss loss;
    X11Clipboard clipboard(&loss);
    ASSERT_TRUE(clipboard.Open());
    clipboard.Watch([](const ClipboardContent&) {}, kLimit);
    display.Kill();
    EXPECT_TRUE(test::RunEventsUntil([&] { return !loss.Report().empty(); }));
    // Offering on a broken connection neither blocks nor ends the process.
    clipboard.Offer("nobody gets this");
}

// Every X.Org server has XFixes; Xvfb without it only lets the failure be seen (it may abort when
// a client leaves).
TEST(X11ClipboardWithoutTheExtensionTest, OpensNothing) {
    const test::XvfbDisplay display(64, 64, {"-extension", "XFIXES"});
    if (!display.Started()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const test::DisplayVariable variable(display.Name());
    X11Clipboard clipboard;
    EXPECT_FALSE(clipboard.Open());
    // Unopened, it takes calls and does nothing.
    clipboard.Watch([](const ClipboardContent&) { ADD_FAILURE(); }, kLimit);
    clipboard.Offer("nowhere");
}

}  // namespace
}  // namespace tavrix::platform
