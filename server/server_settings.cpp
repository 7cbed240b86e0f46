#include "server_settings.h"

#include <algorithm>
#include <array>
#include <span>

#include "settings_file.h"
#include "wire_protocol.h"

namespace tavrix::server {

ServerSettings serverSettings{};

namespace {

constexpr const char* kFileName = "svconfig.cfg";

struct Range {
    std::int32_t ServerSettings::*field;
    std::int32_t low;
    std::int32_t high;
};

// The ranges of the control window's fields.
constexpr std::array<Range, 5> kRanges = {{
    {&ServerSettings::blockSize, 4, 160},
    {&ServerSettings::frameInterval, 1, 1000},
    {&ServerSettings::maxBlocksPerFrame, 1, 4096},
    {&ServerSettings::jpegQuality, 0, 100},
    {&ServerSettings::port, 1, 1073741824},
}};

std::int32_t AsFlag(std::int32_t value) {
    return value != 0 ? 1 : 0;
}

ServerSettings Defaults() {
    ServerSettings settings{};
    settings.magic = SETTINGS_MAGIC;
    settings.blockSize = 96;
    settings.frameInterval = 25;
    settings.maxBlocksPerFrame = 1;
    settings.jpegQuality = 10;
    settings.port = kDefaultPort;
    return settings;
}

}  // namespace

void ResetServerSettings() {
    serverSettings = ServerSettings{};
}

void ClampServerSettings(ServerSettings& settings) {
    for (const Range& range : kRanges) {
        settings.*range.field = std::clamp(settings.*range.field, range.low, range.high);
    }
    settings.useJpeg = AsFlag(settings.useJpeg);
    settings.trayIcon = AsFlag(settings.trayIcon);
    settings.password[kPasswordFieldSize - 1] = '\0';
}

std::string LoadServerSettings(const std::filesystem::path& programFolder) {
    ServerSettings loaded{};
    const SettingsFileRead read =
        ReadSettingsFile(programFolder / kFileName, std::as_writable_bytes(std::span(&loaded, 1)));
    const bool unreadable = read.outcome == SettingsFileRead::Outcome::Unreadable;
    const bool valid = !unreadable && read.length == std::int64_t{sizeof(ServerSettings)} &&
                       loaded.magic == SETTINGS_MAGIC;
    if (valid) {
        UnscramblePassword(loaded.password);
        // Out-of-range values would reach the grid and the scheduler unchecked otherwise.
        ClampServerSettings(loaded);
    }
    serverSettings = valid ? loaded : Defaults();
    serverSettings.resendInterval = serverSettings.frameInterval * 2;
    if (unreadable) {
        // The file may hold what the user stored: without the magic, the defaults in memory are
        // never saved over it.
        serverSettings.magic = 0;
        return read.problem + " The server runs with the default settings and will not save them.";
    }
    if (!valid) {
        SaveServerSettings(programFolder);
    }
    return {};
}

void SaveServerSettings(const std::filesystem::path& programFolder) {
    if (serverSettings.magic != SETTINGS_MAGIC) {
        return;
    }
    // Only a copy is scrambled: memory keeps the plain password whether or not the write works.
    ServerSettings stored = serverSettings;
    ScramblePassword(stored.password);
    WriteSettingsFile(programFolder / kFileName, std::as_bytes(std::span(&stored, 1)));
}

}  // namespace tavrix::server
