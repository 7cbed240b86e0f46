// TavrixMobile: watch and drive a remote desktop from a handheld-sized screen.
#include <QApplication>

#include "client_app.h"
#include "program_folder.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return tavrix::client::RunTavrixMobile(tavrix::platform::ProgramFolder());
}
