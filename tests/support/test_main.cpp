// Every test binary runs with a Qt application object, so that sockets, timers and (in later
// binaries) dialogs have the event loop they run on in the programs.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
