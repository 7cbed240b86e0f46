#include "server_settings.h"

#include <algorithm>
#include <array>

#include "settings_store.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::server {

namespace {

struct Range {
    std::int32_t ServerSettings::*field;
    std::int32_t low;
    std::int32_t high;
};

// The ranges of the control window's fields.
constexpr std::array<Range, 5> kRanges = {{
    {&ServerSettings::blockSize, kMinBlockSize, kMaxBlockSize},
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
    settings.resendInterval = settings.frameInterval * 2;
    return settings;
}

SettingsStore<ServerSettings> Store(const std::filesystem::path& programFolder) {
    return {programFolder / kServerSettingsFile, RecordLength::Exact, "The server"};
}

}  // namespace

void ClampServerSettings(ServerSettings& settings) {
    for (const Range& range : kRanges) {
        settings.*range.field = std::clamp(settings.*range.field, range.low, range.high);
    }
    settings.useJpeg = AsFlag(settings.useJpeg);
    settings.trayIcon = AsFlag(settings.trayIcon);
    settings.password[kPasswordFieldSize - 1] = '\0';
}

std::string LoadServerSettings(const std::filesystem::path& programFolder,
                               ServerSettings& settings) {
    // Loaded values are clamped: out of range, they would reach the grid and the scheduler
    // unchecked.
    std::string problem = Store(programFolder).Load(settings, Defaults(), &ClampServerSettings);
    // Derived, never entered: the file's value does not count.
    settings.resendInterval = settings.frameInterval * 2;
    return problem;
}

bool SaveServerSettings(const std::filesystem::path& programFolder,
                        const ServerSettings& settings) {
    return Store(programFolder).Save(settings);
}

}  // namespace tavrix::server
