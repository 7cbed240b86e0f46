#include "settings_prefill.h"

#include "client_config.h"
#include "connect_fields.h"

namespace tavrix::demo {

std::optional<server::ServerSettings> PrefillServerSettings(const std::filesystem::path& folder,
                                                            int port, const std::string& password) {
    using server::serverSettings;
    server::LoadServerSettings(folder);  // a folder without settings gets the defaults
    serverSettings.port = port;
    const std::string kept = password.substr(0, kPasswordFieldSize - 1);
    kept.copy(serverSettings.password, kept.size());
    serverSettings.password[kept.size()] = '\0';
    server::ClampServerSettings(serverSettings);
    server::SaveServerSettings(folder);
    const server::ServerSettings written = serverSettings;
    server::ResetServerSettings();
    if (!std::filesystem::exists(folder / "svconfig.cfg")) {
        return std::nullopt;
    }
    return written;
}

bool PrefillClientSettings(const std::filesystem::path& folder, const std::string& host, int port,
                           const std::string& password) {
    client::LoadClientConfig(folder);
    client::StoreConnectFields(host, std::to_string(port), password);
    client::SaveClientConfig(folder);
    client::ResetClientConfig();
    return std::filesystem::exists(folder / "clconfig.cfg");
}

}  // namespace tavrix::demo
