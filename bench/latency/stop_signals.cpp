#include "stop_signals.h"

#include <signal.h>

#include <thread>

namespace tavrix::bench {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stopSignal = 0;

void NoteStop(int signal) {
    stopSignal = signal;
}

}  // namespace

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

bool StopRequested() {
    return stopSignal != 0;
}

void EndByStopSignal() {
    if (stopSignal == 0) {
        return;
    }
    signal(stopSignal, SIG_DFL);
    raise(stopSignal);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!StopRequested()) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return false;
}

}  // namespace tavrix::bench
