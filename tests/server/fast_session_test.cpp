// The fast session from the server's side, over loopback: the negotiation byte for byte, and a
// peer that draws every PTYPE_RECTUPDATE into a desktop-sized picture as a client of ours does,
// whose picture must equal the desktop after changes, view moves and version tables, with only
// what it lacks sent.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "capture_session.h"
#include "desktop_requests.h"
#include "event_loop.h"
#include "fast_picture.h"
#include "literal_preview.h"
#include "loopback.h"
#include "memory_capture.h"
#include "png_decode.h"
#include "server_parts.h"
#include "sign_in.h"
#include "status_recorder.h"

namespace tavrix::server {
namespace {

using platform::Colour;
using test::DesktopOf;
using test::FastPicture;
using test::PeerMessage;
using test::RawPeer;
using test::RunEventsUntil;

constexpr int kDesktopWidth = 300;
constexpr int kDesktopHeight = 200;
constexpr int kBlockSize = 32;
// A frame step sends all a fast session's client lacks while the link takes it; steps go on
// until nothing is left, and never more than these.
constexpr int kMostSteps = 50;

std::vector<std::uint8_t> SignInBytes(const ViewRequest& view) {
    return test::InitializationMessage("secret", view);
}

std::vector<std::uint8_t> ViewRequestBytes(const ViewRequest& view) {
    std::vector<std::uint8_t> payload(sizeof(ViewRequest));
    WriteRecord(view, payload.data());
    return test::MessageBytes(PTYPE_CLIENTSETTINGS, payload);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The server's objects over a patterned desktop in memory and a peer on loopback; the test
// runs the frame steps itself and reads, after each, every byte the server sent.
template <class Requests = RequestRecorder>
struct FastServer {
    explicit FastServer(int useJpeg = 0) {
        PaintPattern(desktop);
        ServerSettings& settings = parts.settings;
        settings.magic = SETTINGS_MAGIC;
        settings.blockSize = kBlockSize;
        parts.capture.SetFastBlockSize(kBlockSize);
        // Bounds only sessions of the base protocol.
        settings.maxBlocksPerFrame = 1;
        settings.resendInterval = 0;
        settings.useJpeg = useJpeg;
        settings.jpegQuality = 80;
        std::strcpy(settings.password, "secret");
        parts.connection.ListenIfIdle(0);
        EXPECT_TRUE(peer.Connect(parts.connection.ListeningPort()));
    }

    // Runs the event loop until the peer has every byte the server has sent, and hands over
    // those that came since the last call.
    std::vector<std::uint8_t> TakeSent() {
        const auto sent = static_cast<std::size_t>(parts.connection.SentByteCounter());
        EXPECT_TRUE(RunEventsUntil([&] {
            std::uint8_t chunk[65536];
            while (received < sent && peer.Readable(0)) {
                const ssize_t got = recv(peer.Fd(), chunk, sizeof(chunk), MSG_DONTWAIT);
                if (got <= 0) {
                    break;
                }
                bytes.insert(bytes.end(), chunk, chunk + got);
                received += static_cast<std::size_t>(got);
            }
            return received >= sent;
        }));
        std::vector<std::uint8_t> taken;
        taken.swap(bytes);
        return taken;
    }

    // Writes a message and waits until the server has taken it in.
    void SignIn(const ViewRequest& view) {
        ASSERT_TRUE(peer.Write(SignInBytes(view)));
        ASSERT_TRUE(RunEventsUntil([&] {
            return parts.connection.IsConnected() &&
                   PendingSequence(parts.capture) == view.sequence;
        }));
    }
    void MoveView(const ViewRequest& view) {
        ASSERT_TRUE(peer.Write(ViewRequestBytes(view)));
        ASSERT_TRUE(
            RunEventsUntil([&] { return PendingSequence(parts.capture) == view.sequence; }));
    }

    // Writes a version table and waits until the server has applied it: the preview request
    // behind it has reached the requests.
    void WriteTable(const std::vector<std::uint8_t>& table) {
        bool behind = false;
        parts.requests.sendScreenPreview = [&behind] { behind = true; };
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_VERIFYBLOCKS, table)));
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
        ASSERT_TRUE(RunEventsUntil([&behind] { return behind; }));
        parts.requests.sendScreenPreview = nullptr;
    }

    // Frame steps until the server has nothing left to send; every byte sent meanwhile.
    std::vector<std::uint8_t> Settle() {
        std::vector<std::uint8_t> all = TakeSent();
        for (int step = 0; step < kMostSteps; ++step) {
            parts.capture.CaptureFrame(FrameLook::Full);
            const std::vector<std::uint8_t> sent = TakeSent();
            all.insert(all.end(), sent.begin(), sent.end());
            if (!parts.capture.HasFrameWork()) {
                return all;
            }
        }
        ADD_FAILURE() << "the server still had work after " << kMostSteps << " frame steps";
        return all;
    }

    platform::MemoryCapture desktop{kDesktopWidth, kDesktopHeight};
    StatusRecorder reports;
    ServerParts<Requests> parts{desktop, &reports};
    RawPeer peer;
    std::vector<std::uint8_t> bytes;
    std::size_t received = 0;
};

// Cuts a byte stream into its messages.
std::vector<PeerMessage> Messages(const std::vector<std::uint8_t>& bytes) {
    std::vector<PeerMessage> messages;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        PeerMessage message;
        std::int32_t length = 0;
        std::memcpy(&message.type, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 4, 4);
        EXPECT_GE(length, 0);
        EXPECT_LE(at + 8 + static_cast<std::size_t>(length), bytes.size());
        message.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                               bytes.begin() + static_cast<std::ptrdiff_t>(at) + 8 + length);
        messages.push_back(std::move(message));
        at += 8 + static_cast<std::size_t>(length);
    }
    EXPECT_EQ(at, bytes.size());
    return messages;
}

std::vector<std::uint32_t> Types(const std::vector<PeerMessage>& messages) {
    std::vector<std::uint32_t> types;
    for (const PeerMessage& message : messages) {
        types.push_back(message.type);
    }
    return types;
}

const std::vector<std::uint8_t> kReplyBytes =
    Bytes({6, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 44, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0});
const std::vector<std::uint8_t> kGrantBytes =
    Bytes({10, 0, 0, 0, 8, 0, 0, 0, 2, 0, 8, 0, 0, 0, 0, 0});

// A sign-in that does not ask gets today's messages, whatever else its reserved field holds:
// the reply alone, then blocks, the same bytes as for a peer that sends 0.
TEST(FastSession, APeerThatDoesNotAskGetsTheBaseProtocolByteForByte) {
    const std::uint16_t reserved[] = {0, 0x1234, kFastSessionAsk + 1, 0xFFFF};
    std::vector<std::uint8_t> baseBytes;
    for (const std::uint16_t value : reserved) {
        SCOPED_TRACE("reserved " + std::to_string(value));
        FastServer<> server;
        // Whatever the desktop gives, a base peer sees none of it.
        server.parts.requests.desktopFeatures = kGrantWheel | kGrantKeysyms | kGrantClipboard;
        server.SignIn(ViewRequest{40, 30, 100, 80, 1, value});
        const std::vector<std::uint8_t> bytes = server.Settle();
        ASSERT_GE(bytes.size(), kReplyBytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 24), kReplyBytes);
        const std::vector<PeerMessage> messages = Messages(bytes);
        ASSERT_GT(messages.size(), 1u);
        for (std::size_t i = 1; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].type, PTYPE_BLOCKUPDATE);
        }
        EXPECT_FALSE(server.parts.capture.FastSession());
        if (value == 0) {
            baseBytes = bytes;
        } else {
            EXPECT_EQ(bytes, baseBytes);
        }
    }
}

// An asking sign-in gets the grant right before the reply and only rectangles after them; a new
// sign-in on the connection negotiates again, either way.
TEST(FastSession, TheGrantComesBeforeTheReplyAndEverySignInNegotiatesAgain) {
    FastServer<> server;
    FastPicture picture;
    const auto expectFast = [&](const std::vector<std::uint8_t>& bytes) {
        ASSERT_GE(bytes.size(), kGrantBytes.size() + kReplyBytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), kGrantBytes);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 40), kReplyBytes);
        std::vector<PeerMessage> messages = Messages(bytes);
        messages.erase(messages.begin(), messages.begin() + 2);
        picture.Take(ReadRecord<ServerReply>(kReplyBytes.data() + 8));
        for (const RectUpdateHeader& header : picture.ApplyAll(messages)) {
            // The client holds nothing after a sign-in: every block goes whole.
            EXPECT_EQ(header.baseVersion, 0);
        }
        EXPECT_EQ(
            picture.WrongPixels(DesktopOf(server.desktop), server.parts.capture.CaptureArea()), 0);
    };
    server.SignIn(ViewRequest{40, 30, 100, 80, 1, kFastSessionAsk});
    expectFast(server.Settle());
    EXPECT_TRUE(server.parts.capture.FastSession());

    // Signed in again without asking: the base protocol from the reply on.
    server.SignIn(ViewRequest{40, 30, 100, 80, 2, 0});
    const std::vector<std::uint8_t> base = server.Settle();
    ASSERT_GE(base.size(), kReplyBytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(base.begin(), base.begin() + 24), kReplyBytes);
    const std::vector<std::uint32_t> types = Types(Messages(base));
    EXPECT_EQ(std::count(types.begin(), types.end(), PTYPE_BLOCKUPDATE),
              static_cast<std::ptrdiff_t>(types.size()) - 1);

    // And asking again: the grant, the reply, the whole view anew.
    server.SignIn(ViewRequest{40, 30, 100, 80, 3, kFastSessionAsk});
    expectFast(server.Settle());
}

// Changes, view moves and version tables: the picture always equals the desktop where the view
// lies, and only what the client lacks is sent.
TEST(FastSession, OnlyWhatTheClientLacksIsSentAndItsPictureEqualsTheDesktop) {
    FastServer<> server;
    FastPicture picture;
    CaptureSession& capture = server.parts.capture;
    const auto settle = [&] {
        std::vector<PeerMessage> messages = Messages(server.Settle());
        return picture.ApplyAll(messages);
    };
    const auto expectSame = [&] {
        EXPECT_EQ(picture.WrongPixels(DesktopOf(server.desktop), capture.CaptureArea()), 0);
    };

    const ViewRequest here{40, 30, 100, 80, 1, kFastSessionAsk};
    server.SignIn(here);
    std::vector<PeerMessage> first = Messages(server.Settle());
    ASSERT_GE(first.size(), 2u);
    picture.Take(ReadRecord<ServerReply>(first[1].payload.data()));
    first.erase(first.begin(), first.begin() + 2);
    // The view at (40, 30) grown to whole blocks: 4 x 4 of them, each sent once, whole.
    EXPECT_EQ(capture.CaptureArea(), (ViewRect{32, 0, 128, 128}));
    EXPECT_EQ(picture.ApplyAll(first).size(), 16u);
    expectSame();

    // A small change inside a block: one rectangle of a cell, on the version the client holds.
    server.desktop.Fill(70, 40, 3, 3, Colour{1, 2, 3});
    std::vector<RectUpdateHeader> sent = settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, picture.Index(2, 1));
    EXPECT_NE(sent[0].baseVersion, 0);
    EXPECT_EQ(sent[0].width, 16);
    EXPECT_EQ(sent[0].height, 16);
    expectSame();

    // A change in two cells apart: the one rectangle around both, on the version the client
    // holds.
    server.desktop.Fill(97, 65, 2, 2, Colour{9, 9, 9});
    server.desktop.Fill(120, 90, 3, 3, Colour{8, 8, 8});
    sent = settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, picture.Index(3, 2));
    EXPECT_NE(sent[0].baseVersion, 0);
    EXPECT_EQ(sent[0].width, 32);
    EXPECT_EQ(sent[0].height, 32);
    expectSame();

    // A big change: the whole block.
    server.desktop.Fill(32, 32, 32, 30, Colour{200, 100, 50});
    sent = settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, picture.Index(1, 1));
    EXPECT_EQ(sent[0].baseVersion, 0);
    EXPECT_EQ(sent[0].width, 32);
    expectSame();

    // Away to the desktop's bottom-right corner, whose blocks are cut at its edges: all new.
    // The table the client wrote right after its request, before any of them came, is taken
    // after they went, and asks for none of them again.
    const std::vector<std::uint8_t> tableBefore = picture.Table();
    server.MoveView(ViewRequest{200, 120, 100, 80, 2, 0});
    sent = settle();
    EXPECT_EQ(capture.CaptureArea(), (ViewRect{192, 96, 108, 104}));
    EXPECT_EQ(sent.size(), 16u);
    expectSame();
    server.WriteTable(tableBefore);
    EXPECT_TRUE(settle().empty());

    // Meanwhile a cell changes where the view was; back there, only that cell comes.
    server.desktop.Fill(66, 34, 3, 3, Colour{4, 5, 6});
    server.MoveView(ViewRequest{40, 30, 100, 80, 3, 0});
    sent = settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, picture.Index(2, 1));
    EXPECT_NE(sent[0].baseVersion, 0);
    EXPECT_LT(sent[0].width, kBlockSize);
    expectSame();

    // Away and back with nothing changed: nothing at all.
    server.MoveView(ViewRequest{200, 120, 100, 80, 4, 0});
    EXPECT_TRUE(settle().empty());
    server.MoveView(ViewRequest{45, 35, 100, 80, 5, 0});
    EXPECT_TRUE(settle().empty());
    expectSame();

    // A table that holds nothing of one block and another version of a second, written well
    // after they came: both whole.
    server.WriteTable(picture.Table());
    std::vector<std::uint8_t> table = picture.Table();
    table[picture.Index(1, 2)] = 0;
    table[picture.Index(2, 2)] = static_cast<std::uint8_t>(table[picture.Index(2, 2)] + 7);
    server.WriteTable(table);
    sent = settle();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].index, picture.Index(1, 2));
    EXPECT_EQ(sent[1].index, picture.Index(2, 2));
    EXPECT_EQ(sent[0].baseVersion, 0);
    EXPECT_EQ(sent[1].baseVersion, 0);
    expectSame();
    // The client's own table, as it holds it, asks for nothing.
    server.WriteTable(picture.Table());
    EXPECT_TRUE(settle().empty());
}

// A desktop that changes size gets a grid of its own, announced with a new reply: the view goes
// to the top-left corner and the client, holding nothing of the new grid, gets every block whole.
TEST(FastSession, ANewDesktopSizeIsAnnouncedAndSentWhole) {
    FastServer<> server;
    FastPicture picture;
    server.SignIn(ViewRequest{150, 100, 100, 80, 1, kFastSessionAsk});
    std::vector<PeerMessage> messages = Messages(server.Settle());
    ASSERT_GE(messages.size(), 2u);
    picture.Take(ReadRecord<ServerReply>(messages[1].payload.data()));
    picture.ApplyAll(std::vector<PeerMessage>(messages.begin() + 2, messages.end()));

    server.desktop.Resize(260, 180);
    PaintPattern(server.desktop);
    messages = Messages(server.Settle());
    ASSERT_GE(messages.size(), 2u);
    ASSERT_EQ(messages[0].type, PTYPE_SERVERREPLY);
    const auto reply = ReadRecord<ServerReply>(messages[0].payload.data());
    EXPECT_EQ(reply.desktopWidth, 260);
    EXPECT_EQ(reply.desktopHeight, 180);
    picture.Take(reply);
    EXPECT_EQ(server.parts.capture.CaptureArea(), (ViewRect{0, 0, 128, 96}));
    const std::vector<RectUpdateHeader> sent =
        picture.ApplyAll(std::vector<PeerMessage>(messages.begin() + 1, messages.end()));
    EXPECT_EQ(sent.size(), 12u);
    for (const RectUpdateHeader& header : sent) {
        EXPECT_EQ(header.baseVersion, 0);
    }
    EXPECT_EQ(picture.WrongPixels(DesktopOf(server.desktop), server.parts.capture.CaptureArea()),
              0);
}

// A sign-in that changes the kind of session while the desktop cannot be captured sends nothing
// of what was built for the other kind, and the new session starts once the desktop is back.
TEST(FastSession, ChangingKindWhileCaptureFailsSendsNothingBuiltForTheOther) {
    for (const std::uint16_t first : {std::uint16_t{0}, kFastSessionAsk}) {
        SCOPED_TRACE(first == 0 ? "from the base protocol" : "from a fast session");
        const std::uint16_t then = first == 0 ? kFastSessionAsk : 0;
        FastServer<> server;
        server.SignIn(ViewRequest{150, 100, 100, 80, 1, first});
        server.Settle();
        server.desktop.SetFailing(true);
        server.parts.capture.CaptureFrame(FrameLook::Full);
        server.SignIn(ViewRequest{150, 100, 100, 80, 2, then});
        for (int step = 0; step < 3; ++step) {
            server.parts.capture.CaptureFrame(FrameLook::Full);
        }
        std::vector<PeerMessage> messages = Messages(server.TakeSent());
        ASSERT_FALSE(messages.empty());
        const std::vector<std::uint32_t> signIn =
            then == 0 ? std::vector<std::uint32_t>{PTYPE_SERVERREPLY}
                      : std::vector<std::uint32_t>{PTYPE_SESSIONGRANT, PTYPE_SERVERREPLY};
        EXPECT_EQ(Types(messages), signIn);

        server.desktop.SetFailing(false);
        messages = Messages(server.Settle());
        ASSERT_FALSE(messages.empty());
        const std::uint32_t kind = then == 0 ? PTYPE_BLOCKUPDATE : PTYPE_RECTUPDATE;
        EXPECT_EQ(Types(messages), std::vector<std::uint32_t>(messages.size(), kind));
        if (then != 0) {
            FastPicture picture;
            picture.Take(ReadRecord<ServerReply>(kReplyBytes.data() + 8));
            picture.ApplyAll(messages);
            EXPECT_EQ(
                picture.WrongPixels(DesktopOf(server.desktop), server.parts.capture.CaptureArea()),
                0);
        }
    }
}

// With useJpeg the rectangles are baseline JPEGs of their own size.
TEST(FastSession, RectanglesAreJpegWhenTheSettingsSaySo) {
    FastServer<> server(1);
    FastPicture picture;
    server.SignIn(ViewRequest{0, 0, 64, 64, 1, kFastSessionAsk});
    std::vector<PeerMessage> messages = Messages(server.Settle());
    ASSERT_EQ(messages.size(), 6u);
    picture.Take(ReadRecord<ServerReply>(messages[1].payload.data()));
    messages.erase(messages.begin(), messages.begin() + 2);
    for (const RectUpdateHeader& header : picture.ApplyAll(messages)) {
        EXPECT_EQ(header.format, kRectJpeg);
    }
}

// The preview of a fast session is the base protocol's picture upright, red first.
TEST(FastSession, ThePreviewTravelsUpright) {
    FastServer<DesktopRequests> server;
    const auto preview = [&](std::uint16_t reserved, std::uint16_t sequence) {
        server.SignIn(ViewRequest{0, 0, 150, 100, sequence, reserved});
        server.Settle();
        EXPECT_TRUE(server.peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
        EXPECT_TRUE(RunEventsUntil([&] {
            return server.parts.connection.SentByteCounter() >
                   static_cast<std::int64_t>(server.received);
        }));
        const std::vector<PeerMessage> messages = Messages(server.TakeSent());
        test::RgbImage image;
        EXPECT_EQ(Types(messages), std::vector<std::uint32_t>{PTYPE_SCREENPREVIEW});
        if (messages.size() == 1) {
            EXPECT_TRUE(test::DecodeAnyPng(messages[0].payload.data() + sizeof(PreviewHeader),
                                           messages[0].payload.size() - sizeof(PreviewHeader),
                                           image));
        }
        return image;
    };
    const test::RgbImage stored = preview(0, 1);
    const test::RgbImage upright = preview(kFastSessionAsk, 2);
    ASSERT_EQ(stored.width, 150);
    ASSERT_EQ(stored.height, 100);
    ASSERT_EQ(upright.width, 150);
    ASSERT_EQ(upright.height, 100);
    int wrong = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 150; ++x) {
            const std::uint8_t* s = stored.pixels.data() + ((99 - y) * 150 + x) * 3;
            const std::uint8_t* u = upright.pixels.data() + (y * 150 + x) * 3;
            wrong += u[0] == s[2] && u[1] == s[1] && u[2] == s[0] ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

template <class Record>
std::vector<std::uint8_t> RecordBytes(std::uint32_t type, const Record& record) {
    std::vector<std::uint8_t> payload(sizeof(Record));
    WriteRecord(record, payload.data());
    return test::MessageBytes(type, payload);
}

// A clipboard message: the header's textLength, then `text` as it stands.
std::vector<std::uint8_t> ClipboardBytes(std::uint32_t textLength, const std::string& text) {
    std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + text.size());
    WriteRecord(ClipboardHeader{textLength}, payload.data());
    std::copy(text.begin(), text.end(), payload.begin() + sizeof(ClipboardHeader));
    return test::MessageBytes(PTYPE_CLIPBOARDTEXT, payload);
}

constexpr std::uint16_t kEveryDesktopFeature = kGrantWheel | kGrantKeysyms | kGrantClipboard;

// The grant names what the desktop gives and the preview size always, and the requests hear what
// was granted; a sign-in that does not ask is granted nothing.
TEST(FastSession, TheGrantNamesWhatTheDesktopGivesAndAlwaysThePreviewSize) {
    const std::uint16_t desktops[] = {0, kGrantWheel | kGrantKeysyms, kGrantClipboard,
                                      kEveryDesktopFeature};
    for (const std::uint16_t features : desktops) {
        SCOPED_TRACE("desktop features " + std::to_string(features));
        FastServer<> server;
        server.parts.requests.desktopFeatures = features;
        int heard = -1;
        server.parts.requests.onSignIn = [&heard](std::uint16_t granted) { heard = granted; };
        server.SignIn(ViewRequest{40, 30, 100, 80, 1, kFastSessionAsk});
        const std::vector<PeerMessage> messages = Messages(server.TakeSent());
        ASSERT_GE(messages.size(), 2u);
        ASSERT_EQ(messages[0].type, PTYPE_SESSIONGRANT);
        const auto grant = ReadRecord<SessionGrant>(messages[0].payload.data());
        EXPECT_EQ(grant.version, 2);
        EXPECT_EQ(grant.features, features | kGrantPreviewSize);
        EXPECT_EQ(grant.reserved, 0u);
        EXPECT_EQ(heard, features | kGrantPreviewSize);

        server.SignIn(ViewRequest{40, 30, 100, 80, 2, 0});
        EXPECT_EQ(Types(Messages(server.TakeSent())).front(), PTYPE_SERVERREPLY);
        EXPECT_EQ(heard, 0);
    }
}

// Outside a fast session the new messages are of types the client never sends.
TEST(FastSession, ItsMessagesAreUnknownTypesInABaseSession) {
    struct Case {
        std::vector<std::uint8_t> message;
        const char* report;
    };
    const Case cases[] = {
        {RecordBytes(PTYPE_WHEELINPUT, WheelInput{1, 1, 1, 0}), "Unknown message type (15, 12)"},
        {RecordBytes(PTYPE_KEYSYMINPUT, KeysymInput{0x61, kKeysymPressAndRelease, {}}),
         "Unknown message type (16, 8)"},
        {ClipboardBytes(0, ""), "Unknown message type (17, 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        FastServer<> server;
        RequestRecorder& requests = server.parts.requests;
        requests.desktopFeatures = kEveryDesktopFeature;
        bool handled = false;
        requests.injectWheel = [&handled](const WheelInput&) { handled = true; };
        requests.injectKeysym = [&handled](const KeysymInput&) { handled = true; };
        requests.offerClipboardText = [&handled](const std::string&) { handled = true; };
        server.SignIn(ViewRequest{40, 30, 100, 80, 1, 0});
        ASSERT_TRUE(server.peer.Write(c.message));
        EXPECT_TRUE(RunEventsUntil([&] { return !server.parts.connection.IsConnected(); }));
        ASSERT_FALSE(server.reports.lines.empty());
        EXPECT_EQ(server.reports.lines.back(), c.report);
        EXPECT_FALSE(handled);
    }
}

// In a fast session each message reaches its handler where the grant names it and is ignored
// where it does not; the connection goes on either way.
TEST(FastSession, ItsMessagesReachTheirHandlersOnlyWhereTheGrantNamesThem) {
    for (const std::uint16_t features : {std::uint16_t{0}, kEveryDesktopFeature}) {
        SCOPED_TRACE("desktop features " + std::to_string(features));
        FastServer<> server;
        RequestRecorder& requests = server.parts.requests;
        requests.desktopFeatures = features;
        std::vector<std::string> heard;
        requests.injectWheel = [&heard](const WheelInput& input) {
            heard.push_back("wheel " + std::to_string(input.x) + " " + std::to_string(input.y) +
                            " " + std::to_string(input.vertical) + " " +
                            std::to_string(input.horizontal));
        };
        requests.injectKeysym = [&heard](const KeysymInput& input) {
            heard.push_back("keysym " + std::to_string(input.keysym) + " " +
                            std::to_string(input.action));
        };
        requests.offerClipboardText = [&heard](const std::string& text) {
            heard.push_back("clipboard " + text);
        };
        bool behind = false;
        requests.injectMouse = [&behind](const MouseInput&) { behind = true; };
        server.SignIn(ViewRequest{40, 30, 100, 80, 1, kFastSessionAsk});
        ASSERT_TRUE(server.peer.Write(RecordBytes(PTYPE_WHEELINPUT, WheelInput{7, 8, -3, 2})));
        ASSERT_TRUE(server.peer.Write(
            RecordBytes(PTYPE_KEYSYMINPUT, KeysymInput{0x20AC, kKeysymPress, {}})));
        ASSERT_TRUE(server.peer.Write(ClipboardBytes(6, "h\xC3\xA9llo")));
        ASSERT_TRUE(server.peer.Write(RecordBytes(PTYPE_MOUSEINPUT, MouseInput{1, 1, 0})));
        ASSERT_TRUE(RunEventsUntil([&behind] { return behind; }));
        const std::vector<std::string> expected =
            features == 0 ? std::vector<std::string>{}
                          : std::vector<std::string>{"wheel 7 8 -3 2", "keysym 8364 1",
                                                     "clipboard h\xC3\xA9llo"};
        EXPECT_EQ(heard, expected);
        EXPECT_TRUE(server.parts.connection.IsConnected());
    }
}

// A clipboard message is its header and exactly textLength bytes, or the header alone when the
// text was too large to send; any other length ends the connection, whether the grant named the
// clipboard or not. Only a grant that named it has the text offered.
TEST(FastSession, AClipboardMessageOfAnotherLengthThanItsTextIsABreach) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        const char* report;                // null: kept
        std::vector<std::size_t> offered;  // the length of the text offered, when kept
    };
    const std::string most(kMaxClipboardText, 'x');
    const Case cases[] = {
        {"empty", ClipboardBytes(0, ""), nullptr, {0}},
        {"the most text", ClipboardBytes(kMaxClipboardText, most), nullptr, {kMaxClipboardText}},
        {"too large, the header alone", ClipboardBytes(kMaxClipboardText + 1, ""), nullptr, {}},
        {"too large, the header alone, the largest length",
         ClipboardBytes(0xFFFFFFFF, ""),
         nullptr,
         {}},
        {"a byte short", ClipboardBytes(5, "abcd"), "Bad PTYPE_CLIPBOARDTEXT (8)", {}},
        {"a byte over", ClipboardBytes(5, "abcdef"), "Bad PTYPE_CLIPBOARDTEXT (10)", {}},
        {"empty with a byte", ClipboardBytes(0, "a"), "Bad PTYPE_CLIPBOARDTEXT (5)", {}},
        {"too large with text",
         ClipboardBytes(kMaxClipboardText + 1, "a"),
         "Bad PTYPE_CLIPBOARDTEXT (5)",
         {}},
        {"no whole header",
         test::MessageBytes(PTYPE_CLIPBOARDTEXT, {0, 0, 0}),
         "Bad PTYPE_CLIPBOARDTEXT (3)",
         {}},
    };
    for (const bool granted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (granted ? ", granted" : ", not granted"));
            FastServer<> server;
            RequestRecorder& requests = server.parts.requests;
            requests.desktopFeatures = granted ? kGrantClipboard : 0;
            std::vector<std::size_t> offered;
            requests.offerClipboardText = [&offered](const std::string& text) {
                offered.push_back(text.size());
            };
            bool behind = false;
            requests.injectMouse = [&behind](const MouseInput&) { behind = true; };
            server.SignIn(ViewRequest{40, 30, 100, 80, 1, kFastSessionAsk});
            const std::size_t before = server.reports.lines.size();
            // The largest message is more than the kernel takes at once while the server waits.
            std::thread writer([&] {
                EXPECT_TRUE(server.peer.Write(c.message));
                server.peer.Write(RecordBytes(PTYPE_MOUSEINPUT, MouseInput{1, 1, 0}));
            });
            if (c.report != nullptr) {
                EXPECT_TRUE(RunEventsUntil([&] { return !server.parts.connection.IsConnected(); }));
                writer.join();
                ASSERT_GT(server.reports.lines.size(), before);
                EXPECT_EQ(server.reports.lines.back(), c.report);
                EXPECT_TRUE(offered.empty());
                continue;
            }
            EXPECT_TRUE(RunEventsUntil([&behind] { return behind; }));
            writer.join();
            EXPECT_EQ(offered, granted ? c.offered : std::vector<std::size_t>{});
            EXPECT_TRUE(server.parts.connection.IsConnected());
            EXPECT_EQ(server.reports.lines.size(), before);
        }
    }
}

// The filter's preview of the whole desktop at the given size: in stored rows as the base
// protocol's travels, or upright and red first as a fast session's.
std::vector<std::uint8_t> ExpectedPreview(const platform::MemoryCapture& desktop, int width,
                                          int height, bool upright) {
    const int stride = (desktop.Width() * 3 + 3) & ~3;
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * desktop.Height());
    platform::MemoryCapture copy = desktop;
    EXPECT_TRUE(copy.Copy(0, 0, desktop.Width(), desktop.Height(), surface.data(), stride));
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(width) * height * 3);
    reference::LiteralPreview(surface.data(), stride, desktop.Width(), desktop.Height(), width,
                              height, stored.data());
    if (!upright) {
        return stored;
    }
    std::vector<std::uint8_t> turned(stored.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* from = stored.data() + ((height - 1 - y) * width + x) * 3;
            std::uint8_t* to = turned.data() + (y * width + x) * 3;
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    return turned;
}

// A fast session's preview request may carry a size: the whole desktop scaled to exactly that
// within the desktop's, upright; the preview of any other request is at the view's size, and the
// base protocol's in stored rows as ever.
TEST(FastSession, ThePreviewComesAtTheSizeAskedWithinTheDesktops) {
    struct Case {
        const char* what;
        std::uint16_t reserved;
        std::vector<std::uint8_t> payload;
        int width;
        int height;
    };
    const auto size = [](std::uint16_t width, std::uint16_t height) {
        std::vector<std::uint8_t> payload(sizeof(PreviewRequest));
        WriteRecord(PreviewRequest{width, height}, payload.data());
        return payload;
    };
    const Case cases[] = {
        {"as asked", kFastSessionAsk, size(120, 45), 120, 45},
        {"a side of 0 is 1", kFastSessionAsk, size(0, 7), 1, 7},
        {"no larger than the desktop", kFastSessionAsk, size(301, 65535), 300, 200},
        {"empty: the view's", kFastSessionAsk, {}, 150, 100},
        {"three bytes: the view's", kFastSessionAsk, {120, 0, 45}, 150, 100},
        {"five bytes: the view's", kFastSessionAsk, {120, 0, 45, 0, 0}, 150, 100},
        {"the base protocol ignores it", 0, size(120, 45), 150, 100},
    };
    FastServer<DesktopRequests> server;
    std::uint16_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.SignIn(ViewRequest{0, 0, 150, 100, ++sequence, c.reserved});
        server.Settle();
        ASSERT_TRUE(server.peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, c.payload)));
        ASSERT_TRUE(RunEventsUntil([&] {
            return server.parts.connection.SentByteCounter() >
                   static_cast<std::int64_t>(server.received);
        }));
        const std::vector<PeerMessage> messages = Messages(server.TakeSent());
        ASSERT_EQ(Types(messages), std::vector<std::uint32_t>{PTYPE_SCREENPREVIEW});
        test::RgbImage image;
        ASSERT_TRUE(test::DecodeAnyPng(messages[0].payload.data() + sizeof(PreviewHeader),
                                       messages[0].payload.size() - sizeof(PreviewHeader), image));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_TRUE(image.pixels ==
                    ExpectedPreview(server.desktop, c.width, c.height, c.reserved != 0));
    }
}

}  // namespace
}  // namespace tavrix::server
