#include "client_options.h"

#include "program_command_line.h"

namespace tavrix::client {

std::variant<ClientOptions, int> ParseClientOptions(int argc, char** argv) {
    ProgramCommandLine commandLine(
        "TavrixMobile",
        "Watches and drives a desktop that TavrixServer serves, in a handheld-sized window.");
    if (const std::optional<int> status = commandLine.Parse(argc, argv)) {
        return *status;
    }
    return ClientOptions{ChosenSettingsFolder(commandLine)};
}

}  // namespace tavrix::client
