// The handheld's end of the one connection to the server: connecting, signing in with the
// password's digest, handing the server's messages on, gating what the handheld sends, and
// ending the connection, with every problem reported through NotifyUser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix::client {

// Networking may be used from now on; always true.
bool EnableNetwork();

// Starts a connection to host (dotted IPv4 address or host name) at port, to sign in with
// password once connected. Does nothing while
// networking is not enabled, a server has replied or the socket is open. Failures are reported
// and leave the socket closed. A host name's lookup and a connect that cannot finish at once go
// on in the background, with the socket open; their failures are reported when they end.
void ConnectToServer(int port, const std::string& host, std::string_view password);

// The connection socket is open: connecting, awaiting the reply or connected.
bool IsSocketOpen();
// The connected flag: the server has replied on the current connection.
bool IsConnected();
bool IsNetworkReady();

// Sends one message, only while networking is enabled, the server has replied and the socket
// is open. length −1: payload is a zero-terminated text, sent with its zero byte.
void SendIfConnected(const void* payload, std::uint32_t type, std::int32_t length);

// Closes the connection, if one is open, and disables networking. Reports nothing.
void DisconnectFromServer();

// Closes everything and returns to the start state (program end and tests).
void ResetServerConnection();

}  // namespace tavrix::client
