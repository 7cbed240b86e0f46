#include "host_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrix::server {

namespace {

constexpr std::string_view kWhitespace = " \t";

std::string_view Trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kWhitespace);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kWhitespace) - start + 1);
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The address in `text` written as inet_ntop writes it, or empty when it is none of `family`.
std::string CanonicalAddress(int family, const std::string& text) {
    std::array<unsigned char, 16> address{};
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (inet_pton(family, text.c_str(), address.data()) != 1 ||
        inet_ntop(family, address.data(), written.data(), written.size()) == nullptr) {
        return {};
    }
    return written.data();
}

bool IsNameCharacter(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
}

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" ||
           (host.starts_with("127.") && !CanonicalAddress(AF_INET, host).empty());
}

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string CanonicalHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return CanonicalAddress(AF_INET6, std::string(host.substr(1, host.size() - 2)));
    }
    const std::string lower = LowerCase(host);
    if (lower.find(':') != std::string::npos) {
        return CanonicalAddress(AF_INET6, lower);
    }
    if (const std::string address = CanonicalAddress(AF_INET, lower); !address.empty()) {
        return address;
    }
    if (lower.empty() || !std::all_of(lower.begin(), lower.end(), IsNameCharacter)) {
        return {};
    }
    return lower;
}

std::string HostOfHostHeader(std::string_view value) {
    value = Trimmed(value);
    // The port follows the closing bracket of an IPv6 address, else the only colon.
    const std::size_t hostEnd = value.starts_with('[') ? value.find(']') + 1 : value.find(':');
    if (hostEnd == 0) {
        return {};
    }
    const std::string_view host = value.substr(0, hostEnd);
    if (hostEnd < value.size() && (value[hostEnd] != ':' || !IsDigits(value.substr(hostEnd + 1)))) {
        return {};
    }
    // A bare IPv6 address is no Host: its colons would hide the port.
    if (!host.starts_with('[') && host.find(':') != std::string_view::npos) {
        return {};
    }
    return CanonicalHost(host);
}

VisitorCheck CheckVisitor(const RequestHead& head, const std::vector<std::string>& ownHosts,
                          bool encrypted) {
    if (head.host) {
        const std::string host = HostOfHostHeader(*head.host);
        if (host.empty()) {
            return VisitorCheck::BadHost;
        }
        const bool own = IsLoopback(host) || std::any_of(ownHosts.begin(), ownHosts.end(),
                                                         [&](const std::string& name) {
                                                             return CanonicalHost(name) == host;
                                                         });
        if (!own) {
            return VisitorCheck::ForeignHost;
        }
    }
    if (!head.webSocketUpgrade || !head.origin) {
        return VisitorCheck::Allowed;
    }
    const bool overTls =
        encrypted || (head.forwardedProto && LowerCase(Trimmed(*head.forwardedProto)) == "https");
    const std::string ownOrigin =
        head.host ? (overTls ? "https://" : "http://") + LowerCase(Trimmed(*head.host)) : "";
    return LowerCase(Trimmed(*head.origin)) == ownOrigin && !ownOrigin.empty()
               ? VisitorCheck::Allowed
               : VisitorCheck::ForeignOrigin;
}

}  // namespace tavrix::server
