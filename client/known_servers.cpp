#include "known_servers.h"

#include <span>
#include <sstream>

#include "settings_file.h"

namespace tavrix::client {

namespace {

// Far more servers than anyone reaches from one handheld.
constexpr std::size_t kMaxFileBytes = 256 * 1024;

}  // namespace

std::string KnownServers::Read(std::string& problem) const {
    std::string text(kMaxFileBytes, '\0');
    const platform::SettingsFileRead read =
        platform::ReadSettingsFile(file_, std::as_writable_bytes(std::span(text)));
    if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
        problem = read.problem;
    }
    if (read.outcome != platform::SettingsFileRead::Outcome::Read) {
        return {};
    }
    text.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(read.length, static_cast<std::int64_t>(text.size()))));
    return text;
}

std::optional<std::string> KnownServers::FingerprintOf(const std::string& host, int port,
                                                       std::string& problem) const {
    std::istringstream lines(Read(problem));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string listedHost;
        int listedPort = 0;
        std::string fingerprint;
        if (fields >> listedHost >> listedPort >> fingerprint && listedHost == host &&
            listedPort == port) {
            return fingerprint;
        }
    }
    return std::nullopt;
}

bool KnownServers::Remember(const std::string& host, int port, const std::string& fingerprint,
                            std::string& problem) const {
    std::string text = Read(problem);
    if (!problem.empty()) {
        return false;
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += host + ' ' + std::to_string(port) + ' ' + fingerprint + '\n';
    if (!platform::WriteSettingsFile(file_, std::as_bytes(std::span(text)))) {
        problem = "The server's certificate could not be remembered: " + file_.native() +
                  " cannot be written.";
        return false;
    }
    return true;
}

}  // namespace tavrix::client
