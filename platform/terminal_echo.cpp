#include "terminal_echo.h"

#include <signal.h>
#include <unistd.h>

#include <array>

namespace tavrix::platform {

namespace {

// The signals that end a program at a prompt; each, while the echo is off, puts the terminal
// back before it ends the program as it would have.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler puts back. Signal handlers get no pointer of ours, and one prompt at a time
// is all a program shows.
int echoFd = -1;
termios echoSettings{};
std::array<struct sigaction, kEndingSignals.size()> previousActions{};

void RestoreAndEnd(int signal) {
    tcsetattr(echoFd, TCSANOW, &echoSettings);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

EchoOff::EchoOff(int fd) : fd_(fd) {
    termios settings{};
    if (isatty(fd) == 0 || tcgetattr(fd, &settings) != 0) {
        return;
    }
    echoFd = fd;
    echoSettings = settings;
    struct sigaction action {};
    action.sa_handler = RestoreAndEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        sigaction(kEndingSignals[i], &action, &previousActions[i]);
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line still ends with the Return key, whose new line shows.
    settings.c_lflag |= ECHONL;
    changed_ = tcsetattr(fd, TCSAFLUSH, &settings) == 0;
}

EchoOff::~EchoOff() {
    if (echoFd != fd_) {
        return;
    }
    if (changed_) {
        tcsetattr(fd_, TCSAFLUSH, &echoSettings);
    }
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
    echoFd = -1;
}

}  // namespace tavrix::platform
