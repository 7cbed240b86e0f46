#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tavrix::bench {

namespace {

constexpr int kStartTimeoutMs = 20000;

// Xvfb writes its display number and a newline to the descriptor named by -displayfd once it
// accepts clients. Empty on a timeout, an interrupt or an Xvfb that ended.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        char c = 0;
        if (poll(&waiting, 1, kStartTimeoutMs) <= 0 || read(fd, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height, const std::filesystem::path& logFile) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
        std::vector<std::string>{}, logFile, pipeFds[1]);
    close(pipeFds[1]);
    const std::string number = xvfb_->Started() ? ReadDisplayNumber(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

}  // namespace tavrix::bench
