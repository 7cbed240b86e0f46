// What TavrixMobile does with the features a fast session's grant names, driven through a shown
// view as a window system would drive it, against a server of the test's own on loopback: the
// wheel, characters no US key types, the clipboard both ways and the preview's size; and that a
// server whose grant names nothing, or that grants nothing, gets exactly what it got before.

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "clipboard_exchange.h"
#include "fast_peer.h"
#include "preview_place.h"
#include "qt_phone_clipboard.h"
#include "view_input_fixture.h"
#include "virtual_keys.h"

namespace tavrix::client::test {
namespace {

constexpr std::uint16_t kEveryFeature =
    kGrantWheel | kGrantKeysyms | kGrantClipboard | kGrantPreviewSize;

// Little-endian fields of the given byte widths, as the wire carries them.
Bytes Fields(std::initializer_list<std::pair<std::int64_t, int>> fields) {
    Bytes bytes;
    for (const auto& [value, width] : fields) {
        for (int i = 0; i < width; ++i) {
            bytes.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
        }
    }
    return bytes;
}

Bytes WheelBytes(std::int32_t x, std::int32_t y, std::int16_t vertical, std::int16_t horizontal) {
    return Fields({{x, 4}, {y, 4}, {vertical, 2}, {horizontal, 2}});
}

Bytes KeysymBytes(std::uint32_t keysym) {
    return Fields({{keysym, 4}, {kKeysymPressAndRelease, 1}, {0, 3}});
}

Bytes ClipboardBytes(const std::string& text) {
    const Bytes header = Fields({{static_cast<std::int64_t>(text.size()), 4}});
    Bytes bytes(header.size() + text.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return bytes;
}

// A message as its type and payload, so that a list of them compares as a whole.
using Message = std::pair<std::uint32_t, Bytes>;

std::vector<Message> Messages(const std::vector<WireMessage>& sent) {
    std::vector<Message> messages;
    for (const WireMessage& message : sent) {
        messages.emplace_back(message.type, message.payload);
    }
    return messages;
}

std::string PhoneClipboardText() {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

class GrantFeaturesTest : public ViewInputTest {
protected:
    void SetUp() override {
        ViewInputTest::SetUp();
        QGuiApplication::clipboard()->clear();
    }

    // A view in portrait over a desktop of 1920 × 1080, signed in under a grant.
    void OpenFastView(const Bytes& grant, std::int32_t desktopWidth = 1920,
                      std::int32_t desktopHeight = 1080) {
        ShowView();
        ASSERT_TRUE(FastSignIn(server, connection, 32, desktopWidth, desktopHeight, grant));
        ASSERT_EQ(viewState.viewportWidth, 240);
    }

    // A new view, in portrait, for the next connection to the same server.
    void Reconnect() {
        view.reset();
        connection.DisconnectFromServer();
        connection.EnableNetwork();
        ShowView();
    }

    void Wheel(QPoint point, QPoint angle, QPoint pixels = {}) {
        QWheelEvent event(QPointF(point), QPointF(view->mapToGlobal(point)), pixels, angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }
    void TypeKey(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QApplication::sendEvent(view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QApplication::sendEvent(view.get(), &release);
    }
    void Commit(const QString& text, const QString& preedit = {}) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(text);
        QApplication::sendEvent(view.get(), &event);
    }
    void Tap(QPoint point) {
        Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    }

    // What the client sent within a short while of the given type, payloads only.
    std::vector<Bytes> SentOfType(std::uint32_t type, std::size_t expected) {
        std::vector<Bytes> payloads;
        for (const WireMessage& message : Sent(expected)) {
            if (message.type == type) {
                payloads.push_back(message.payload);
            }
        }
        return payloads;
    }

    Pixel FramePixel(int line, int col) const {
        const std::uint8_t* pixel =
            remoteFrame.pixels.data() +
            (static_cast<std::size_t>(remoteFrame.height - 1 - line) * remoteFrame.width + col) *
                kBytesPerPixel;
        return Pixel{pixel[0], pixel[1], pixel[2]};
    }

    QtPhoneClipboard phoneClipboard{connection.Clipboard()};
};

// Wheel events become whole steps at the desktop point under the pointer; a part of a step waits
// for the rest, the other way drops it, and a touchpad's pixels count where no angle is given.
TEST_F(GrantFeaturesTest, TheWheelSendsWholeStepsUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(OpenFastView(GrantPayload(2, kGrantWheel)));
    struct Case {
        const char* what;
        QPoint point;
        QPoint angle;
        QPoint pixels;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"a step up", {10, 20}, {0, 120}, {}, {WheelBytes(10, 20, -1, 0)}},
        {"three down", {10, 20}, {0, -360}, {}, {WheelBytes(10, 20, 3, 0)}},
        {"a step left", {5, 6}, {120, 0}, {}, {WheelBytes(5, 6, 0, -1)}},
        {"right and up", {5, 6}, {-120, 240}, {}, {WheelBytes(5, 6, -2, 1)}},
        {"half a step", {7, 8}, {0, 60}, {}, {}},
        {"the other half", {7, 8}, {0, 60}, {}, {WheelBytes(7, 8, -1, 0)}},
        {"three quarters up", {7, 8}, {0, 90}, {}, {}},
        {"three quarters down drop them", {7, 8}, {0, -90}, {}, {}},
        {"a quarter down", {7, 8}, {0, -30}, {}, {WheelBytes(7, 8, 1, 0)}},
        {"touchpad pixels", {7, 8}, {}, {0, -40}, {WheelBytes(7, 8, 1, 0)}},
        {"half a step of pixels", {7, 8}, {}, {20, 0}, {}},
        {"the angle wins", {7, 8}, {120, 0}, {0, 400}, {WheelBytes(7, 8, 0, -1)}},
        {"beside the view", {241, 8}, {0, 120}, {}, {}},
        {"a far turn", {239, 267}, {0, -12000}, {}, {WheelBytes(239, 267, 100, 0)}},
    };
    for (const Case& c : cases) {
        Wheel(c.point, c.angle, c.pixels);
        EXPECT_EQ(SentOfType(PTYPE_WHEELINPUT, c.sent.size()), c.sent) << c.what;
    }
    // The point is the desktop's, wherever the view is; the preview takes no wheel.
    remoteView.MoveView(connection, 100, 50);
    Wheel({10, 20}, {0, 120});
    EXPECT_EQ(SentOfType(PTYPE_WHEELINPUT, 2), std::vector<Bytes>{WheelBytes(110, 70, -1, 0)});
    remoteFrame.previewMode = true;
    Wheel({10, 20}, {0, 120});
    EXPECT_EQ(SentOfType(PTYPE_WHEELINPUT, 0), std::vector<Bytes>{});
}

// What a US key types goes as its virtual key; any other character, from a key or an input
// method's commit, as its keysym, pressed and released, in the order typed.
TEST_F(GrantFeaturesTest, CharactersNoUsKeyTypesGoAsKeysyms) {
    ASSERT_NO_FATAL_FAILURE(OpenFastView(GrantPayload(2, kGrantKeysyms)));
    struct Case {
        const char* what;
        int qtKey;  // 0: an input method's commit
        QString text;
        std::vector<Message> sent;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    const auto keysym = [](std::uint32_t value) {
        return Message{PTYPE_KEYSYMINPUT, KeysymBytes(value)};
    };
    const auto key = [](VirtualKey virtualKey, std::uint16_t modifiers = 0) {
        return Message{PTYPE_KEYINPUT, Fields({{virtualKey, 2}, {modifiers, 2}})};
    };
    const Case cases[] = {
        {"Latin-1", Qt::Key_Eacute, QStringLiteral("é"), {keysym(0xE9)}},
        {"sharp s", Qt::Key_ssharp, QStringLiteral("ß"), {keysym(0xDF)}},
        {"euro", 0x20AC, QStringLiteral("€"), {keysym(0x010020AC)}},
        {"Cyrillic", 0x41F, QStringLiteral("П"), {keysym(0x0100041F)}},
        {"a commit", 0, QStringLiteral("你好"), {keysym(0x01004F60), keysym(0x0100597D)}},
        {"beyond 16 bits", 0, QStringLiteral("😀"), {keysym(0x0101F600)}},
        // Keys of another layout that a US key would type otherwise.
        {"AltGr's at sign", Qt::Key_At, QStringLiteral("@"), {keysym(0x40)}},
        {"AltGr's brace", Qt::Key_BraceLeft, QStringLiteral("{"), {keysym(0x7B)}},
        {"Caps Lock's capital", Qt::Key_A, QStringLiteral("A"), {keysym(0x41)}},
        // What US keys type stays with them.
        {"a letter", Qt::Key_B, QStringLiteral("b"), {key(VK_A + 1)}},
        {"Shift's at sign",
         Qt::Key_At,
         QStringLiteral("@"),
         {key(VK_0 + 2, kShiftModifier)},
         Qt::ShiftModifier},
        {"the keypad's digit",
         Qt::Key_5,
         QStringLiteral("5"),
         {key(VK_NUMPAD0 + 5)},
         Qt::KeypadModifier},
        {"Return", Qt::Key_Return, QStringLiteral("\r"), {key(VK_RETURN)}},
        {"Control and a letter",
         Qt::Key_C,
         QStringLiteral("\x03"),
         {key(VK_A + 2, kControlModifier)},
         Qt::ControlModifier},
        {"a control character", Qt::Key_unknown, QStringLiteral("\x01"), {}},
        {"a dead key", Qt::Key_Dead_Acute, QString(), {}},
        {"composition alone", 0, QString(), {}},
    };
    for (const Case& c : cases) {
        if (c.qtKey == 0) {
            Commit(c.text, QStringLiteral("ni"));
        } else {
            TypeKey(c.qtKey, c.text, c.modifiers);
        }
        EXPECT_EQ(Messages(SentByTick(c.sent.size())), c.sent) << c.what;
    }
    // A letter keeps its virtual key and goes before the character typed after it.
    TypeKey(Qt::Key_A, QStringLiteral("a"));
    TypeKey(Qt::Key_Eacute, QStringLiteral("é"));
    const std::vector<WireMessage> sent = Sent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(KeyInputOf(sent[0]).virtualKey, VK_A);
    EXPECT_EQ(sent[1].type, PTYPE_KEYSYMINPUT);
    EXPECT_EQ(sent[1].payload, KeysymBytes(0xE9));
}

// A server that grants nothing, or whose grant names nothing, hears nothing new: no wheel, no
// keysyms, no clipboard, and a preview request without a size.
TEST_F(GrantFeaturesTest, WithoutTheGrantsFeaturesNothingNewIsSent) {
    struct Case {
        const char* what;
        bool grants;
        Bytes grant;
    };
    const Case cases[] = {
        {"no grant", false, {}},
        {"version 1", true, GrantPayload(1, 0)},
        {"version 1 with bits", true, GrantPayload(1, kEveryFeature)},
        {"version 2 naming nothing", true, GrantPayload(2, 0)},
        {"version 2 naming unknown bits", true, GrantPayload(2, 0xFFF0)},
    };
    std::uint32_t ticks = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reconnect();
        ASSERT_TRUE(c.grants ? FastSignIn(server, connection, 32, 1920, 1080, c.grant)
                             : server.SignIn(32, 1920, 1080));
        Wheel({10, 20}, {0, 120});
        TypeKey(Qt::Key_Eacute, QStringLiteral("é"));
        Commit(QStringLiteral("你好"));
        QGuiApplication::clipboard()->setText(QStringLiteral("from the phone"));
        SetTickCount(ticks += 10000);
        Press({Qt::Key_Return, Qt::AltModifier});
        const std::vector<WireMessage> sent = SentByTick(1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, PTYPE_REQUESTFULLSHOT);
        EXPECT_EQ(sent[0].payload, Bytes{});
        if (c.grants) {
            // The desktop's text, where the grant does not name the clipboard, is left alone.
            ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, ClipboardBytes("from the desktop")));
            RunEventsFor(kQuietMs);
            EXPECT_EQ(PhoneClipboardText(), "from the phone");
            EXPECT_TRUE(connection.IsConnected());
        }
    }
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The desktop's text becomes the phone's clipboard and is not sent back; the phone's new text
// goes to the desktop; text of either side above 1 MiB stays where it is, with a remark that
// leaves the view showing.
TEST_F(GrantFeaturesTest, ClipboardTextCrossesBothWays) {
    ASSERT_NO_FATAL_FAILURE(OpenFastView(GrantPayload(2, kGrantClipboard)));
    const std::string desktopText = "Grüße, 你好\nline two";
    ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, ClipboardBytes(desktopText)));
    ASSERT_TRUE(RunEventsUntil([&] { return PhoneClipboardText() == desktopText; }));
    EXPECT_EQ(SentOfType(PTYPE_CLIPBOARDTEXT, 0), std::vector<Bytes>{});

    struct Case {
        const char* what;
        std::string text;
        std::vector<Bytes> sent;
        std::vector<std::string> remarks;
    };
    const std::string mib(kMaxClipboardText, 'm');
    const std::string aboveMib = mib + "é";
    const Case cases[] = {
        {"new text", "Привет", {ClipboardBytes("Привет")}, {}},
        {"the same again", "Привет", {}, {}},
        {"exactly 1 MiB", mib, {ClipboardBytes(mib)}, {}},
        {"above 1 MiB",
         aboveMib,
         {Fields({{kMaxClipboardText + 2, 4}})},
         {kPhoneClipboardTooLarge}},
        {"nothing", "", {}, {}},
    };
    for (const Case& c : cases) {
        notices.clear();
        QGuiApplication::clipboard()->setText(QString::fromStdString(c.text));
        EXPECT_EQ(SentOfType(PTYPE_CLIPBOARDTEXT, c.sent.size()), c.sent) << c.what;
        EXPECT_EQ(NoticeTexts(), c.remarks) << c.what;
    }

    // The desktop's text above 1 MiB arrives as its length alone.
    notices.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    ASSERT_EQ(SentOfType(PTYPE_CLIPBOARDTEXT, 1).size(), 1u);
    ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, Fields({{kMaxClipboardText + 1, 4}})));
    ASSERT_TRUE(RunEventsUntil([this] { return !notices.empty(); }));
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kDesktopClipboardTooLarge});
    EXPECT_EQ(PhoneClipboardText(), "kept");
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_TRUE(view->isVisible());
    // Bytes that are no UTF-8 arrive as replacement characters, and are not sent back either.
    ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, ClipboardBytes("\xFF ok \xC3")));
    ASSERT_TRUE(RunEventsUntil([&] { return PhoneClipboardText() == "\uFFFD ok \uFFFD"; }));
    EXPECT_EQ(SentOfType(PTYPE_CLIPBOARDTEXT, 0), std::vector<Bytes>{});
    // Exactly 1 MiB from the desktop fits.
    ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, ClipboardBytes(mib)));
    ASSERT_TRUE(RunEventsUntil([&] { return PhoneClipboardText() == mib; }));
    EXPECT_EQ(SentOfType(PTYPE_CLIPBOARDTEXT, 0), std::vector<Bytes>{});
}

// A clipboard message whose length is not its header's and its text's ends the connection with
// its report; the phone's clipboard keeps what it held.
TEST_F(GrantFeaturesTest, AClipboardMessageOfTheWrongLengthEndsTheConnection) {
    struct Case {
        Bytes payload;
        std::string report;
    };
    const Bytes aboveMaxWithText = Fields({{kMaxClipboardText + 1, 4}, {'x', 1}});
    const Bytes longer = Fields({{3, 4}, {'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}});
    const Case cases[] = {
        {Fields({{5, 4}, {'a', 1}}), "Bad PTYPE_CLIPBOARDTEXT (5)"},
        {longer, "Bad PTYPE_CLIPBOARDTEXT (8)"},
        {aboveMaxWithText, "Bad PTYPE_CLIPBOARDTEXT (5)"},
        {Bytes(3, 0), "Bad PTYPE_CLIPBOARDTEXT (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        notices.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("held"));
        Reconnect();
        ASSERT_TRUE(
            FastSignIn(server, connection, 32, 1920, 1080, GrantPayload(2, kGrantClipboard)));
        ASSERT_TRUE(server.Send(PTYPE_CLIPBOARDTEXT, c.payload));
        EXPECT_TRUE(server.ClientClosed());
        EXPECT_EQ(NoticeTexts(), std::vector<std::string>{c.report});
        EXPECT_EQ(PhoneClipboardText(), "held");
    }
}

TEST(PreviewPlaceTest, TheDesktopsAspectFitsIntoTheView) {
    struct Case {
        Viewport viewport;
        std::int32_t desktopWidth, desktopHeight;
        std::uint16_t features;
        PreviewPlace place;
    };
    const Case cases[] = {
        {kPortraitViewport, 1920, 1080, kGrantPreviewSize, {0, 66, 240, 135}},
        {kLandscapeViewport, 1920, 1080, kGrantPreviewSize, {0, 4, 320, 180}},
        {kLandscapeViewport, 600, 1000, kGrantPreviewSize, {103, 0, 113, 188}},
        {kPortraitViewport, 240, 268, kGrantPreviewSize, {0, 0, 240, 268}},
        // Never above the desktop's own size.
        {kPortraitViewport, 100, 50, kGrantPreviewSize, {70, 109, 100, 50}},
        {kLandscapeViewport, 4000, 1, kGrantPreviewSize, {0, 93, 320, 1}},
        // Nor above the largest preview a server sends.
        {Viewport{5000, 5000}, 8000, 8000, kGrantPreviewSize, {452, 452, 4096, 4096}},
        // Without the grant's bit the server scales to the whole view.
        {kPortraitViewport, 1920, 1080, kEveryFeature & ~kGrantPreviewSize, {0, 0, 240, 268}},
    };
    for (const Case& c : cases) {
        ViewState state;
        state.viewportWidth = c.viewport.width;
        state.viewportHeight = c.viewport.height;
        state.desktopWidth = c.desktopWidth;
        state.desktopHeight = c.desktopHeight;
        state.features = c.features;
        EXPECT_EQ(PreviewPlaceFor(state), c.place) << c.desktopWidth << " x " << c.desktopHeight;
    }
}

// The preview request names the size of the desktop's aspect within the view; the preview is
// drawn there with black beside it, and a tap on it jumps to the place tapped.
TEST_F(GrantFeaturesTest, ThePreviewKeepsTheDesktopsAspect) {
    ASSERT_NO_FATAL_FAILURE(OpenFastView(GrantPayload(2, kGrantPreviewSize)));
    SetTickCount(100000);
    Press({Qt::Key_Return, Qt::AltModifier});
    ASSERT_EQ(SentOfType(PTYPE_REQUESTFULLSHOT, 1),
              std::vector<Bytes>{Fields({{240, 2}, {135, 2}})});

    const RectPlace whole{0, 0, 240, 135};
    PaintedDesktop preview{240, 135};
    ASSERT_TRUE(server.Send(PTYPE_SCREENPREVIEW, PreviewPayload(preview.Png(whole))));
    ASSERT_TRUE(RunEventsUntil([this] { return remoteFrame.previewMode; }));
    for (int line = 0; line < remoteFrame.height; ++line) {
        for (int col = 0; col < remoteFrame.width; ++col) {
            const bool inside = line >= 66 && line < 66 + 135;
            ASSERT_EQ(FramePixel(line, col), inside ? preview.At(col, line - 66) : Pixel{})
                << "line " << line << ", column " << col;
        }
    }
    // A preview of the whole view's size is not what was asked for, and is not drawn.
    remoteView.LeavePreview();
    ASSERT_TRUE(server.Send(PTYPE_SCREENPREVIEW,
                            PreviewPayload(PaintedDesktop(240, 268).Png({0, 0, 240, 268}))));
    RunEventsFor(kQuietMs);
    EXPECT_FALSE(remoteFrame.previewMode);

    struct Case {
        QPoint tap;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {{60, 66 + 45}, 480, 360},
        {{120, 10}, 960, 0},  // above the preview: its top edge
        {{0, 260}, 0, 812},   // below it: its bottom edge, the view within the desktop
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server.Send(PTYPE_SCREENPREVIEW, PreviewPayload(preview.Png(whole))));
        ASSERT_TRUE(RunEventsUntil([this] { return remoteFrame.previewMode; }));
        const std::uint16_t sequence = viewState.sequence;
        Tap(c.tap);
        const std::vector<WireMessage> sent = Sent(1);
        ASSERT_FALSE(sent.empty());
        const ViewRequest announced = ViewRequestOf(sent[0]);
        EXPECT_EQ(announced.x, c.x) << c.tap.x() << ", " << c.tap.y();
        EXPECT_EQ(announced.y, c.y) << c.tap.x() << ", " << c.tap.y();
        EXPECT_EQ(announced.sequence, static_cast<std::uint16_t>(sequence + 1));
    }
}

}  // namespace
}  // namespace tavrix::client::test
