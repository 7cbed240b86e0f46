// The server's receive path and dispatch under arbitrary byte streams from a peer on loopback,
// over TCP or, when the input asks, as the messages of the page's WebSocket (its sign-in answers
// and pairings among them), before and after a valid sign-in, with the frame step running
// between the pieces when the input asks for it. A connection the server does not end after the
// peer has closed is a hang.

#include <sys/socket.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_session.h"
#include "client_connection.h"
#include "event_loop.h"
#include "fuzz_input.h"
#include "fuzzed_server.h"
#include "loopback.h"
#include "memory_capture.h"
#include "server_settings.h"
#include "sign_in.h"
#include "sign_in_throttle.h"
#include "status_report.h"
#include "tick_count.h"
#include "web_peer.h"
#include "wire_protocol.h"

namespace {

using namespace tavrix;
using namespace tavrix::server;

constexpr std::uint8_t kSignInFirst = 1;
constexpr std::uint8_t kRunFrameSteps = 2;
constexpr std::uint8_t kUseJpeg = 4;
constexpr std::uint8_t kOverWebSocket = 8;
// The sign-in of flag 1 asks for a fast session, so that the rectangles' paths run.
constexpr std::uint8_t kAskFastSession = 16;
// The desktop gives a fast session nothing beyond the preview's size, so that the messages of
// the features the grant does not name are ignored.
constexpr std::uint8_t kNoDesktopFeatures = 32;

constexpr char kPassword[] = "secret";
// How much longer than the throttle remembers a failure the clock moves between two inputs.
constexpr std::uint32_t kInputSpacingMs = 1000;

// Made in LLVMFuzzerInitialize, after the application.
fuzz::FuzzedServer& Server() {
    static fuzz::FuzzedServer server(256, 192);
    return server;
}

void StartFromIdle(std::uint8_t flags) {
    ServerSettings& settings = Server().settings;
    settings = ServerSettings{};
    settings.magic = SETTINGS_MAGIC;
    settings.blockSize = 32;
    settings.useJpeg = (flags & kUseJpeg) != 0 ? 1 : 0;
    Server().requests.features = (flags & kNoDesktopFeatures) != 0
                                     ? std::uint16_t{0}
                                     : std::uint16_t{kGrantWheel | kGrantKeysyms | kGrantClipboard};
    std::strcpy(settings.password, kPassword);
    // Every input starts from a capture state as the program's serving starts with.
    if (!Server().capture.Restart()) {
        std::abort();
    }
    Server().connection.ListenIfIdle(0);
}

// The stream as the page sends it: each message (its header's length, cut at the stream's end)
// in a masked binary frame of its own.
std::vector<std::uint8_t> AsWebSocketFrames(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> frames;
    while (!stream.empty()) {
        std::size_t size = std::min(stream.size(), sizeof(MessageHeader));
        if (size == sizeof(MessageHeader)) {
            const auto header = ReadRecord<MessageHeader>(stream.data());
            const std::size_t length =
                header.length < 0 ? 0 : static_cast<std::size_t>(header.length);
            size += std::min(length, stream.size() - size);
        }
        const std::vector<std::uint8_t> frame =
            test::ClientFrame({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)});
        frames.insert(frames.end(), frame.begin(), frame.end());
        stream = stream.subspan(size);
    }
    return frames;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "server fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            Server().desktop.SetPixel(
                x, y,
                platform::Colour{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>(x ^ y)});
        }
    }
    Server().connection.EnableNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As far as the server's clock tells, each input comes well over a minute after the last, so
    // that the wrong passwords of earlier inputs never hold up this one's sign-in.
    static std::uint32_t clockShift = 0;
    clockShift += kFailureMemoryMs + kInputSpacingMs;
    platform::ShiftTickCount(clockShift);
    const fuzz::StreamInput input = fuzz::ParseStreamInput(data, size);
    StartFromIdle(input.flags);

    const bool overWebSocket = (input.flags & kOverWebSocket) != 0;
    test::RawPeer peer;
    SignInChallenge challenge{};
    const int port = Server().connection.ListeningPort();
    if (!(overWebSocket ? test::RawWebSocket(peer, port, 0, &challenge) : peer.Connect(port))) {
        Fail((std::string("could not connect to the server: ") + std::strerror(errno)).c_str());
    }
    if (!test::RunEventsUntil([] { return Server().connection.HasClientConnection(); })) {
        Fail(Server().connection.IsConnected() ? "a connection was refused while a client was left"
                                               : "the server did not take a connection");
    }
    if ((input.flags & kSignInFirst) != 0) {
        const std::uint16_t ask = (input.flags & kAskFastSession) != 0 ? kFastSessionAsk : 0;
        const ViewRequest view{16, 8, 320, 188, 1, ask};
        if (!peer.Write(overWebSocket ? test::ClientFrame(test::SignInAnswerMessage(
                                            test::PasswordAnswer(kPassword, challenge, view)))
                                      : test::InitializationMessage(kPassword, view)) ||
            !test::RunEventsUntil([] { return Server().connection.IsConnected(); })) {
            Fail("a valid sign-in was refused");
        }
    }

    const std::vector<std::uint8_t> frames =
        overWebSocket ? AsWebSocketFrames(input.stream) : std::vector<std::uint8_t>();
    for (const auto piece :
         fuzz::SplitStream(overWebSocket ? std::span<const std::uint8_t>(frames) : input.stream,
                           input.splitSeed)) {
        if (!Server().connection.HasClientConnection() || !peer.Write(piece.data(), piece.size())) {
            break;
        }
        fuzz::ProcessPendingEvents();
        if ((input.flags & kRunFrameSteps) != 0) {
            Server().capture.CaptureFrame();
        }
        fuzz::DiscardReceived(peer.Fd());
    }

    ::shutdown(peer.Fd(), SHUT_WR);
    const bool ended = test::RunEventsUntil(
        [&peer] {
            fuzz::DiscardReceived(peer.Fd());
            return !Server().connection.HasClientConnection() && !Server().connection.IsConnected();
        },
        10000);
    if (!ended) {
        Fail("the server kept a connection whose peer had closed");
    }
    peer.Close();
    return 0;
}
