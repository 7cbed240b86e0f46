// The head of an HTTP request as the front door reads it: the request line and the few headers
// it acts on, parsed by http-parser from the bytes that have arrived so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrix::server {

// A request head (request line and headers) may take at most this many bytes.
inline constexpr std::size_t kMaxRequestHeadBytes = 8192;

enum class HeadResult {
    Incomplete,  // the head has not ended yet
    Complete,    // method, path and upgrade set
    Malformed,   // not an HTTP request, or one that names its Host twice or (HTTP/1.1) never
    TooLarge,    // longer than kMaxRequestHeadBytes
};

struct RequestHead {
    std::string method;
    std::string path;  // the URL's path, without query or fragment
    // The request asks to switch to the WebSocket protocol (Connection: Upgrade,
    // Upgrade: websocket).
    bool webSocketUpgrade = false;
    // Where the browser sent the request and from which page, as the headers say, absent when
    // not sent. A proxy in front tells the scheme the browser used in X-Forwarded-Proto.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> forwardedProto;
};

// Parses the head from the start of `bytes`; what follows it is not looked at.
HeadResult ParseRequestHead(const std::uint8_t* bytes, std::size_t size, RequestHead& head);

// An HTTP request begins with a method name in capitals; a TavrixMobile connection begins with
// the binary header of PTYPE_INITIALIZATION, whose first byte is a small number.
inline bool StartsHttpRequest(std::uint8_t firstByte) {
    return firstByte >= 'A' && firstByte <= 'Z';
}

}  // namespace tavrix::server
