// TavrixServer: serves the X desktop named by DISPLAY to one handheld client.
#include <QApplication>

#include "server_app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return tavrix::server::RunServer();
}
