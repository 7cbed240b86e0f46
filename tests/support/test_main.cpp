// Every test binary runs with a Qt application object, so that sockets, timers and dialogs have
// the event loop they run on in the programs. Windows go to the offscreen platform unless the
// caller chose another, so tests never touch a screen (test discovery runs without one).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
