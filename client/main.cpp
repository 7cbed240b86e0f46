// TavrixMobile: watch and drive a remote desktop from a handheld-sized screen.
#include <QApplication>

#include <variant>

#include "client_app.h"
#include "client_options.h"

int main(int argc, char** argv) {
    namespace client = tavrix::client;
    // The command line first, so that --help, --version and a refusal need no display.
    const std::variant<client::ClientOptions, int> parsed = client::ParseClientOptions(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    QApplication application(argc, argv);
    return client::RunTavrixMobile(std::get<client::ClientOptions>(parsed).settingsFolder);
}
