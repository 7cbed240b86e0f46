// The handheld's receive path and dispatch under arbitrary byte streams from a server on
// loopback: before the server's reply and after a valid one, in the base protocol or in a fast
// session granted before that reply (naming no features, or all of them), with block updates,
// rectangles, previews and clipboard texts carrying whatever the input holds, and view moves
// between the pieces. A connection that stays
// open after the server has closed its end is a hang.

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_config.h"
#include "event_loop.h"
#include "fuzz_input.h"
#include "loopback.h"
#include "remote_frame.h"
#include "server_connection.h"
#include "user_notice.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace {

using namespace tavrix;
using namespace tavrix::client;

// Notices are shown to nobody.
class Unshown : public NoticeShower {
public:
    void ShowNotice(const std::string& /*text*/) override {}
};

constexpr std::uint8_t kReplyFirst = 1;
constexpr std::uint8_t kJpegReply = 2;
constexpr std::uint8_t kSendVerifyBlocks = 4;
constexpr std::uint8_t kGrantFirst = 8;
constexpr std::uint8_t kMoveView = 16;
// The grant is of version 2 and names every feature: the desktop's clipboard text and previews
// of the size asked for.
constexpr std::uint8_t kEveryFeature = 32;

std::vector<std::uint8_t> ReplyBytes(std::uint8_t flags) {
    const ServerReply reply{32, 640, 480, (flags & kJpegReply) != 0 ? 1 : 0};
    std::vector<std::uint8_t> payload(sizeof(reply));
    WriteRecord(reply, payload.data());
    return test::MessageBytes(PTYPE_SERVERREPLY, payload);
}

std::vector<std::uint8_t> GrantBytes(std::uint8_t flags) {
    const bool every = (flags & kEveryFeature) != 0;
    const SessionGrant grant{
        static_cast<std::uint16_t>(every ? 2 : 1),
        static_cast<std::uint16_t>(
            every ? kGrantWheel | kGrantKeysyms | kGrantClipboard | kGrantPreviewSize : 0),
        0};
    std::vector<std::uint8_t> payload(sizeof(SessionGrant));
    WriteRecord(grant, payload.data());
    return test::MessageBytes(PTYPE_SESSIONGRANT, payload);
}

// Between the desktop's top-left corner and its bottom-right one, by turns: what is held shows
// at each move.
void MoveTheView(RemoteView& view, ServerConnection& connection) {
    const ViewState& state = view.State();
    const bool atCorner = state.viewX == 0 && state.viewY == 0;
    view.MoveView(connection, atCorner ? std::max(0, state.desktopWidth - state.viewportWidth) : 0,
                  atCorner ? std::max(0, state.desktopHeight - state.viewportHeight) : 0);
}

// A window for the frame, so that blocks and previews are decoded and placed; it draws nowhere.
class UndrawnWindow : public FrameWindow {
public:
    void ShowFrame() override {}
    void FrameChanged() override {}
};

void StartFromIdle(ServerConnection& connection, RemoteView& view, UndrawnWindow& window) {
    view.AttachWindow(&window);
    connection.EnableNetwork();
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "client fuzzer: %s\n", what);
    std::abort();
}

test::RawListener& Server() {
    static test::RawListener listener;
    return listener;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::StreamInput input = fuzz::ParseStreamInput(data, size);
    // A new connection for every input, as for every connect of the program.
    Unshown shower;
    UserNotice notices(shower);
    UndrawnWindow window;
    RemoteView view;
    ServerConnection connection(view, notices);
    StartFromIdle(connection, view, window);

    connection.ConnectToServer(Server().Port(), "127.0.0.1", "secret");
    test::RawPeer server = Server().Accept();
    test::PeerMessage init;
    if (server.Fd() < 0 || !test::RunEventsUntil([&server] { return server.Readable(); }) ||
        !test::ReadMessage(server, init) || init.type != PTYPE_INITIALIZATION) {
        Fail("the client did not sign in");
    }
    if ((input.flags & kReplyFirst) != 0) {
        if (((input.flags & kGrantFirst) != 0 && !server.Write(GrantBytes(input.flags))) ||
            !server.Write(ReplyBytes(input.flags)) ||
            !test::RunEventsUntil([&connection] { return connection.IsConnected(); })) {
            Fail("a valid reply was refused");
        }
    }

    for (const auto piece : fuzz::SplitStream(input.stream, input.splitSeed)) {
        if (!connection.IsSocketOpen() || !server.Write(piece.data(), piece.size())) {
            break;
        }
        fuzz::ProcessPendingEvents();
        view.PresentFrame();
        if ((input.flags & kSendVerifyBlocks) != 0) {
            view.SendVerifyBlocks(connection);
        }
        if ((input.flags & kMoveView) != 0) {
            MoveTheView(view, connection);
        }
        fuzz::DiscardReceived(server.Fd());
    }

    server.Close();
    if (!test::RunEventsUntil([&connection] { return !connection.IsSocketOpen(); }, 10000)) {
        Fail("the client kept a connection whose server had closed");
    }
    return 0;
}
