#include "portal_token.h"

#include <array>
#include <cstddef>
#include <span>
#include <system_error>

#include "settings_file.h"

namespace tavrix::platform {

namespace {

// Tokens are short; anything longer is not one of ours.
constexpr std::size_t kMaxToken = 4096;

}  // namespace

std::string LoadPortalToken(const std::filesystem::path& file) {
    std::array<char, kMaxToken + 1> buffer{};
    const SettingsFileRead read = ReadSettingsFile(file, std::as_writable_bytes(std::span(buffer)));
    if (read.outcome != SettingsFileRead::Outcome::Read ||
        read.length > static_cast<std::int64_t>(kMaxToken)) {
        return {};
    }
    std::string token(buffer.data(), static_cast<std::size_t>(read.length));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    if (token.find_first_of("\r\n") != std::string::npos) {
        return {};
    }
    return token;
}

bool SavePortalToken(const std::filesystem::path& file, const std::string& token) {
    if (token.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        return !error;
    }
    const std::string text = token + "\n";
    return WriteSettingsFile(file, std::as_bytes(std::span(text)));
}

}  // namespace tavrix::platform
