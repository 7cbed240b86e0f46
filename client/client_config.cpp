#include "client_config.h"

#include <algorithm>
#include <span>
#include <string>

#include "settings_file.h"
#include "wire_protocol.h"

namespace tavrix::client {

ClientConfig clientConfig{};

namespace {

constexpr std::string_view kFileName = "clconfig.cfg";
// Broadcast: no server has been named yet.
constexpr std::string_view kDefaultHost = "255.255.255.255";

ClientConfig Defaults() {
    ClientConfig config{};
    config.magic = SETTINGS_MAGIC;
    config.port = kDefaultPort;
    std::copy(kDefaultHost.begin(), kDefaultHost.end(), config.host);
    return config;
}

}  // namespace

void ResetClientConfig() {
    clientConfig = ClientConfig{};
}

std::filesystem::path ProgramFilePath(const std::filesystem::path& programFolder,
                                      std::string_view name) {
    const std::string& folder = programFolder.native();
    if (name.find(folder) != std::string_view::npos) {
        return std::filesystem::path(name);
    }
    return std::filesystem::path(folder + "/" + std::string(name));
}

std::string LoadClientConfig(const std::filesystem::path& programFolder) {
    ClientConfig loaded{};
    const SettingsFileRead read = ReadSettingsFile(ProgramFilePath(programFolder, kFileName),
                                                   std::as_writable_bytes(std::span(&loaded, 1)));
    if (read.outcome == SettingsFileRead::Outcome::Unreadable) {
        // The file may hold what the user stored: without the magic, the defaults in memory are
        // never saved over it.
        clientConfig = Defaults();
        clientConfig.magic = 0;
        return read.problem +
               " TavrixMobile runs with the default settings and will not save them.";
    }
    if (read.length >= std::int64_t{sizeof(ClientConfig)} && loaded.magic == SETTINGS_MAGIC) {
        UnscramblePassword(loaded.password);
        // Texts without their zero byte are cut, so nothing reads past their fields.
        loaded.host[kHostFieldSize - 1] = '\0';
        loaded.password[kPasswordFieldSize - 1] = '\0';
        clientConfig = loaded;
        return {};
    }
    clientConfig = Defaults();
    SaveClientConfig(programFolder);
    return {};
}

void SaveClientConfig(const std::filesystem::path& programFolder) {
    if (clientConfig.magic != SETTINGS_MAGIC) {
        return;
    }
    // Only a copy is scrambled: memory keeps the plain password whether or not the write works.
    ClientConfig stored = clientConfig;
    ScramblePassword(stored.password);
    WriteSettingsFile(ProgramFilePath(programFolder, kFileName),
                      std::as_bytes(std::span(&stored, 1)));
}

}  // namespace tavrix::client
