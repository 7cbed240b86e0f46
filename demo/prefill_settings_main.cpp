// tavrix-prefill: writes the settings file of TavrixServer or TavrixMobile into a folder, so
// that a tryout or a test starts either program ready to go. The password comes on standard
// input (its first line), never on the command line, where other users could read it.
//
//   tavrix-prefill server FOLDER PORT       svconfig.cfg: defaults, this port and password
//   tavrix-prefill client FOLDER HOST PORT  clconfig.cfg: this server and password
#include <iostream>
#include <string>

#include "connect_fields.h"
#include "settings_prefill.h"

namespace {

int Usage() {
    std::cerr << "usage: tavrix-prefill server FOLDER PORT\n"
                 "       tavrix-prefill client FOLDER HOST PORT\n"
                 "The password is read from the first line of standard input.\n";
    return 2;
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
    const int port = tavrix::client::PortFromText(argv[argc - 1]);
    if (port < 1 || port > 65535) {
        std::cerr << "tavrix-prefill: port " << argv[argc - 1] << " is not between 1 and 65535\n";
        return 1;
    }
    const bool written =
        role == "server" ? tavrix::demo::PrefillServerSettings(folder, port, password).has_value()
                         : tavrix::demo::PrefillClientSettings(folder, argv[3], port, password);
    if (!written) {
        std::cerr << "tavrix-prefill: could not write the settings into " << folder << '\n';
        return 1;
    }
    return 0;
}
