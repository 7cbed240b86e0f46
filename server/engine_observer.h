// What a window learns from the server engine while it serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::server {

class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    // Once a second: the whole kilobytes sent to the client during the last second.
    virtual void OnDataRate(std::int64_t kilobytesPerSecond) = 0;
    // What the window adds to "Listening." about its own part of the settings; empty for
    // nothing to add.
    virtual std::string ListeningRemark() const { return {}; }
    // With every "Listening.": where a phone's browser finds the server, each address whole;
    // none while the port is invalid.
    virtual void OnBrowserAddresses(const std::vector<std::string>& /*addresses*/) {}
    // Whenever the certificate is chosen: its SHA-256 fingerprint, empty without one.
    virtual void OnCertificateFingerprint(const std::string& /*fingerprint*/) {}
};

}  // namespace tavrix::server
