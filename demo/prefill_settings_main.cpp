// tavrix-prefill: writes the settings file of TavrixServer or TavrixMobile into a folder, so
// that a tryout or a test starts either program ready to go. The password comes on standard
// input (its first line), never on the command line, where other users could read it.
//
//   tavrix-prefill server FOLDER PORT       svconfig.cfg: defaults, this port and password
//   tavrix-prefill client FOLDER HOST PORT  clconfig.cfg: this server and password
#include <cstdio>
#include <iostream>
#include <string>

#include "client_config.h"
#include "connect_fields.h"
#include "server_settings.h"

namespace {

int Usage() {
    std::cerr << "usage: tavrix-prefill server FOLDER PORT\n"
                 "       tavrix-prefill client FOLDER HOST PORT\n"
                 "The password is read from the first line of standard input.\n";
    return 2;
}

void PrefillServer(const std::filesystem::path& folder, int port, const std::string& password) {
    using namespace tavrix::server;
    LoadServerSettings(folder);
    serverSettings.port = port;
    const std::string kept = password.substr(0, tavrix::kPasswordFieldSize - 1);
    kept.copy(serverSettings.password, kept.size());
    serverSettings.password[kept.size()] = '\0';
    ClampServerSettings(serverSettings);
    SaveServerSettings(folder);
}

void PrefillClient(const std::filesystem::path& folder, const std::string& host,
                   const std::string& port, const std::string& password) {
    using namespace tavrix::client;
    LoadClientConfig(folder);
    StoreConnectFields(host, port, password);
    SaveClientConfig(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (!((role == "server" && argc == 4) || (role == "client" && argc == 5))) {
        return Usage();
    }
    // Absolute, so that the settings code never takes a short relative folder name for part of
    // the file name.
    const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
    if (!std::filesystem::is_directory(folder)) {
        std::cerr << "tavrix-prefill: " << folder << " is not a folder\n";
        return 1;
    }
    std::string password;
    std::getline(std::cin, password);
    if (password.empty()) {
        std::cerr << "tavrix-prefill: no password on standard input\n";
        return 1;
    }
    const std::string port = argv[argc - 1];
    if (tavrix::client::PortFromText(port) < 1 || tavrix::client::PortFromText(port) > 65535) {
        std::cerr << "tavrix-prefill: port " << port << " is not between 1 and 65535\n";
        return 1;
    }
    if (role == "server") {
        PrefillServer(folder, tavrix::client::PortFromText(port), password);
    } else {
        PrefillClient(folder, argv[3], port, password);
    }
    const char* file = role == "server" ? "svconfig.cfg" : "clconfig.cfg";
    if (!std::filesystem::exists(folder / file)) {
        std::cerr << "tavrix-prefill: could not write " << (folder / file) << '\n';
        return 1;
    }
    return 0;
}
