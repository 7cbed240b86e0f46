// Writes svconfig.cfg for a run of the real server. Header only: it needs the server's settings
// store, which only the binaries that link the server engine have.
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>

#include "loopback.h"
#include "server_settings.h"

namespace tavrix::test {

// Saves the defaults with a port that was free a moment ago and `password`, after `change` has
// adjusted the record; returns the port the server will listen on.
inline int WriteServerSettings(const std::filesystem::path& folder, const char* password,
                               const std::function<void(server::ServerSettings&)>& change = {}) {
    server::ServerSettings settings{};
    server::LoadServerSettings(folder, settings);
    settings.port = RawListener().Port();
    std::strcpy(settings.password, password);
    if (change) {
        change(settings);
    }
    server::SaveServerSettings(folder, settings);
    return settings.port;
}

}  // namespace tavrix::test
