// TavrixMobile's command line: --help, --version and --settings-folder.
#pragma once

#include <filesystem>
#include <variant>

namespace tavrix::client {

struct ClientOptions {
    std::filesystem::path settingsFolder;
};

// The options of this run, with the settings folder chosen (and made when missing); or, when the
// command line was all there was to do (--help, --version) or was wrong (said on standard error
// with the usage), the program's exit status.
std::variant<ClientOptions, int> ParseClientOptions(int argc, char** argv);

}  // namespace tavrix::client
