// The server's settings: one record in memory, stored as it lies in svconfig.cfg in the program
// folder, with the password scrambled in the file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "settings_scramble.h"

namespace tavrix::server {

// The file's name in the settings folder.
inline constexpr const char* kServerSettingsFile = "svconfig.cfg";

struct ServerSettings {
    std::int32_t magic;              // SETTINGS_MAGIC marks a valid record
    std::int32_t blockSize;          // edge of the square blocks, pixels
    std::int32_t frameInterval;      // milliseconds between frame steps
    std::int32_t maxBlocksPerFrame;  // block budget of one scheduler pass
    std::int32_t resendInterval;     // derived from frameInterval at load, never entered
    std::int32_t useJpeg;            // 1: JPEG images, 0: PNG
    std::int32_t jpegQuality;
    std::int32_t port;
    std::int32_t trayIcon;              // 1: notification-area icon, start hidden
    char password[kPasswordFieldSize];  // plain in memory, scrambled in the file
};

static_assert(std::endian::native == std::endian::little,
              "the settings file holds the record as it lies in memory");
static_assert(sizeof(ServerSettings) == 100);
static_assert(offsetof(ServerSettings, magic) == 0 && offsetof(ServerSettings, blockSize) == 4 &&
              offsetof(ServerSettings, frameInterval) == 8 &&
              offsetof(ServerSettings, maxBlocksPerFrame) == 12 &&
              offsetof(ServerSettings, resendInterval) == 16 &&
              offsetof(ServerSettings, useJpeg) == 20 &&
              offsetof(ServerSettings, jpegQuality) == 24 && offsetof(ServerSettings, port) == 28 &&
              offsetof(ServerSettings, trayIcon) == 32 && offsetof(ServerSettings, password) == 36);

// Brings every entered value into the range the control window allows; the resend interval and
// the magic are left alone. The password keeps at most 63 characters.
void ClampServerSettings(ServerSettings& settings);

// Reads svconfig.cfg from the program folder into `settings`, which is all zero (no valid
// record) until loaded. A missing, mis-sized or foreign file is replaced by the defaults, which
// are written at once. Loaded values are clamped. A file that exists but cannot be read leaves
// the defaults in `settings`, never to be saved over that file, and the text returned says why
// (empty when the settings loaded).
std::string LoadServerSettings(const std::filesystem::path& programFolder,
                               ServerSettings& settings);

// Writes `settings` to svconfig.cfg in the program folder, unless it was never loaded (or its
// file could not be read). A file that cannot be written is skipped silently; the answer says
// whether it was written.
bool SaveServerSettings(const std::filesystem::path& programFolder, const ServerSettings& settings);

}  // namespace tavrix::server
