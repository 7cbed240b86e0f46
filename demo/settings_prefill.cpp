#include "settings_prefill.h"

#include <iostream>

#include "client_config.h"
#include "connect_fields.h"
#include "text_field.h"

namespace tavrix::demo {

namespace {

bool FileReadable(const std::string& loadProblem) {
    if (!loadProblem.empty()) {
        std::cerr << "tavrix-prefill: " << loadProblem << '\n';
    }
    return loadProblem.empty();
}

}  // namespace

std::optional<server::ServerSettings> PrefillServerSettings(const std::filesystem::path& folder,
                                                            int port, const std::string& password) {
    // A folder without settings gets the defaults; one whose file cannot be read is left alone.
    server::ServerSettings settings{};
    if (!FileReadable(server::LoadServerSettings(folder, settings))) {
        return std::nullopt;
    }
    settings.port = port;
    StoreTextField(password, settings.password);
    server::ClampServerSettings(settings);
    server::SaveServerSettings(folder, settings);
    const server::ServerSettings written = settings;
    if (!std::filesystem::is_regular_file(folder / "svconfig.cfg")) {
        return std::nullopt;
    }
    return written;
}

bool PrefillClientSettings(const std::filesystem::path& folder, const std::string& host, int port,
                           const std::string& password) {
    client::ClientConfig config{};
    if (!FileReadable(client::LoadClientConfig(folder, config))) {
        return false;
    }
    client::StoreConnectFields(host, std::to_string(port), password, config);
    client::SaveClientConfig(folder, config);
    return std::filesystem::is_regular_file(folder / "clconfig.cfg");
}

}  // namespace tavrix::demo
