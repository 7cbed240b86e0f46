// The servers TavrixMobile has reached over TLS, each with the SHA-256 fingerprint of the
// certificate it showed the first time: a text file of its own beside clconfig.cfg, one server
// a line ("host port fingerprint"), `#` starting a comment. A server listed here is reached
// over TLS with that certificate or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrix::client {

inline constexpr const char* kKnownServersFile = "known-servers";

class KnownServers {
public:
    explicit KnownServers(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& File() const { return file_; }

    // The fingerprint remembered for host and port; none when the server is not listed (or the
    // file cannot be read: `problem` then says why).
    std::optional<std::string> FingerprintOf(const std::string& host, int port,
                                             std::string& problem) const;
    // Adds the server's line, the file readable by its owner only; false, with why in
    // `problem`, when the file cannot be written.
    bool Remember(const std::string& host, int port, const std::string& fingerprint,
                  std::string& problem) const;

private:
    std::string Read(std::string& problem) const;

    std::filesystem::path file_;
};

}  // namespace tavrix::client
