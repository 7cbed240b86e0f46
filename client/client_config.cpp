#include "client_config.h"

#include <algorithm>
#include <string>

#include "settings_store.h"
#include "wire_protocol.h"

namespace tavrix::client {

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

// Texts without their zero byte are cut, so nothing reads past their fields.
void TerminateTexts(ClientConfig& config) {
    config.host[kHostFieldSize - 1] = '\0';
    config.password[kPasswordFieldSize - 1] = '\0';
}

// Of a longer file only the first record counts.
SettingsStore<ClientConfig> Store(const std::filesystem::path& programFolder) {
    return {ProgramFilePath(programFolder, kFileName), RecordLength::AtLeast, "TavrixMobile"};
}

}  // namespace

std::filesystem::path ProgramFilePath(const std::filesystem::path& programFolder,
                                      std::string_view name) {
    const std::string& folder = programFolder.native();
    if (name.find(folder) != std::string_view::npos) {
        return std::filesystem::path(name);
    }
    return std::filesystem::path(folder + "/" + std::string(name));
}

std::string LoadClientConfig(const std::filesystem::path& programFolder, ClientConfig& config) {
    return Store(programFolder).Load(config, Defaults(), &TerminateTexts);
}

void SaveClientConfig(const std::filesystem::path& programFolder, const ClientConfig& config) {
    Store(programFolder).Save(config);
}

}  // namespace tavrix::client
