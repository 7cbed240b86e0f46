// TavrixMobile: watch and drive a remote desktop from a handheld-sized screen.
#include <QApplication>

#include "client_app.h"
#include "program_folder.h"
#include "settings_folder.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    namespace platform = tavrix::platform;
    return tavrix::client::RunTavrixMobile(platform::SettingsFolder(platform::ProgramFolder()));
}
