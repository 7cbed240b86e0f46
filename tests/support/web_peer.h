// A browser's side of the front door, played byte by byte: HTTP requests and a WebSocket opened
// by hand, for what no well-behaved browser sends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loopback.h"
#include "wire_protocol.h"

namespace tavrix::test {

std::vector<std::uint8_t> Bytes(const std::string& text);

// Reads until the server closes the connection.
bool UntilClosed(const std::string& bytes);

// What the server sends, read while this thread's event loop runs (the server may run in it):
// until the server closes, `enough` says so, or timeoutMs have passed.
std::string ReadFromServer(RawPeer& peer,
                           const std::function<bool(const std::string&)>& enough = UntilClosed,
                           int timeoutMs = 8000);

// "HTTP/1.1 200 OK" of an answer, and what follows its head.
std::string StatusLineOf(const std::string& answer);
std::string BodyOf(const std::string& answer);

// Connects and opens a WebSocket on /session; true once the server has switched protocols and
// sent its sign-in challenge, which goes to `challenge` when given. receiveBuffer > 0 shrinks
// the kernel's receive buffer first.
bool RawWebSocket(RawPeer& peer, int port, int receiveBuffer = 0,
                  SignInChallenge* challenge = nullptr);

// A whole PTYPE_SIGNINANSWER proving the password over that challenge, in one masked frame as a
// browser sends it, for a view of 320 x 188 at (10, 20), sequence 7.
std::vector<std::uint8_t> PasswordAnswerFrame(const std::string& password,
                                              const SignInChallenge& challenge);

// The request head that opens a WebSocket on /session.
std::string WebSocketRequest();

// The close code of the first close frame in what the server sent, or 0.
int CloseCodeIn(const std::string& bytes);

// A frame as a browser sends it: a binary one unless told, its payload masked with the key
// (zeros unless told; none leaves the frame unmasked, as no browser sends it); the last frame of
// its message unless told (a message in pieces goes on in frames of opcode 0).
std::vector<std::uint8_t> ClientFrame(const std::vector<std::uint8_t>& payload, int opcode = 0x2,
                                      std::optional<std::uint32_t> maskKey = 0u,
                                      bool lastOfMessage = true);

// The opcodes of the whole frames the server sent (0x2 binary, 0x8 close, 0x9 ping, ...).
std::vector<int> FrameOpcodes(const std::string& bytes);

// The protocol messages in the whole binary frames the server sent.
std::vector<PeerMessage> MessagesInFrames(const std::string& bytes);

}  // namespace tavrix::test
