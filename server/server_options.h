// TavrixServer's command line: what this run does beyond what svconfig.cfg says. Options
// override the settings file for the run only; --set-password alone stores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "server_certificate.h"
#include "server_settings.h"

namespace tavrix::server {

struct ServerOptions {
    std::filesystem::path settingsFolder;
    std::optional<std::int32_t> port;  // listen here this run, whatever the file says
    bool headless = false;             // no window, even where a display exists
    bool setPassword = false;          // store a password read from standard input, and end
    bool pair = false;                 // show a pairing code in the terminal, and end
    bool listDevices = false;          // list the paired devices, and end
    std::string forget;                // forget this paired device (name or id), and end
    // The owner's certificate and key for TLS, over what tls-files says.
    std::optional<CertificateFiles> certificateFiles;
    bool plainWeb = false;   // plain HTTP is served, not sent on to https://
    std::string qtPlatform;  // Qt's -platform, when given
    std::string xDisplay;    // Qt's -display, when given
};

// The options of this run, with the settings folder chosen (and made when missing); or, when the
// command line was all there was to do (--help, --version) or was wrong (said on standard error
// with the usage), the program's exit status.
std::variant<ServerOptions, int> ParseServerOptions(int argc, char** argv);

// Puts the options in force over the settings loaded from the file, and gives back what is to be
// saved: the file's own values where an option still overrides them.
class RunOnlySettings {
public:
    RunOnlySettings(const ServerOptions& options, ServerSettings& loaded);

    ServerSettings ToSave(const ServerSettings& inForce) const;

private:
    std::optional<std::int32_t> port_;
    std::int32_t filePort_;
};

}  // namespace tavrix::server
