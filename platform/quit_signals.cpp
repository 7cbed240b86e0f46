#include "quit_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

namespace tavrix::platform {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The signal handler only writes a byte; the notifier picks it up on the program's thread.
int quitPipe[2] = {-1, -1};

void OnSignal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(quitPipe[1], &byte, 1);
}

}  // namespace

bool RouteQuitSignals(std::function<void()> onQuit) {
    static std::unique_ptr<QSocketNotifier> notifier;
    static std::function<void()> handler;
    handler = std::move(onQuit);
    if (notifier) {
        return true;
    }
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    notifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char bytes[16];
        while (read(quitPipe[0], bytes, sizeof(bytes)) > 0) {
        }
        if (handler) {
            handler();
        }
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool routed = true;
    for (const int quitSignal : kQuitSignals) {
        routed = sigaction(quitSignal, &action, nullptr) == 0 && routed;
    }
    return routed;
}

}  // namespace tavrix::platform
