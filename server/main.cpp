// TavrixServer: serves the desktop to one handheld or browser client at a time.
#include <QApplication>

#include <cstdio>
#include <variant>

#include "pairing_commands.h"
#include "password_setting.h"
#include "server_app.h"
#include "server_options.h"
#include "window_platform.h"

int main(int argc, char** argv) {
    namespace server = tavrix::server;
    // The command line first, so that --help, --version, a refusal and the commands that store
    // or show something and end need no display.
    const std::variant<server::ServerOptions, int> parsed = server::ParseServerOptions(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    const server::ServerOptions& options = std::get<server::ServerOptions>(parsed);
    if (options.setPassword) {
        return server::SetPasswordFromInput(options.settingsFolder);
    }
    if (options.pair) {
        return server::PairFromTerminal(options.settingsFolder, options.port);
    }
    if (options.listDevices) {
        return server::ListDevicesInTerminal(options.settingsFolder);
    }
    if (!options.forget.empty()) {
        return server::ForgetDeviceInTerminal(options.settingsFolder, options.forget);
    }
    const bool platformChosen = server::ChooseWindowPlatform(options);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (platformChosen && QGuiApplication::platformName() == "offscreen") {
        std::fprintf(stderr, "TavrixServer: %s\n", server::kNoDisplayLine);
    }
    return server::RunServer(options);
}
