// The codes that pair a phone: 128 random bits each, good for one sign-in within five minutes,
// kept in a file of their own beside the settings, so that `TavrixServer --pair` in a terminal
// and the window of the running server both make codes that the server takes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wire_protocol.h"

namespace tavrix::server {

// The file's name inside the settings folder.
inline constexpr const char* kPairingCodesFile = "pairing-codes";
inline constexpr std::int64_t kPairingCodeLifetimeSeconds = 5 * 60;

using PairingToken = std::array<std::uint8_t, kPairingTokenSize>;

// The token as it travels in the pairing address: base64url, without padding (22 characters).
std::string TokenText(const PairingToken& token);
std::optional<PairingToken> TokenFromText(std::string_view text);

// The file holds one code a line: its text and the second (Unix time) it expires at.
class PairingCodes {
public:
    // An empty path keeps no codes: every code is refused.
    explicit PairingCodes(std::filesystem::path file = {});

    // A new code, stored until now + five minutes; or why none could be made.
    struct Made {
        std::optional<PairingToken> token;
        std::string problem;
    };
    Made Make(std::int64_t now) const;

    // Takes the code if it is stored and has not expired, so that it is never taken again.
    enum class Taken { Yes, ExpiredOrUsed, Failed };
    struct Taking {
        Taken taken;
        std::string problem;  // for Failed: why the file could not be read or written
    };
    Taking Take(std::span<const std::uint8_t, kPairingTokenSize> token, std::int64_t now) const;

private:
    std::filesystem::path file_;
};

}  // namespace tavrix::server
