#include "xvfb_display.h"

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tavrix::test {

namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kToolTimeoutMs = 20000;

// Xvfb writes its display number, then a newline, to the descriptor given with -displayfd once
// it accepts clients.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, kStartTimeoutMs) <= 0) {
            return {};
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
}

// Runs an X client program to its end; true when it ended with status 0.
bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    return tool.waitForFinished(kToolTimeoutMs) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height, const std::vector<std::string>& extraArguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                          screen, "-nolisten",  "tcp", "-noreset"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A test killed by its timeout takes its display along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on the copy
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const std::string number = pid_ > 0 ? ReadDisplayNumber(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

void XvfbDisplay::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool XvfbDisplay::Resize(int width, int height) const {
    // Xvfb's one output is switched off first: its mode, the size at start, would not fit a
    // smaller screen.
    const QString size = QString::number(width) + "x" + QString::number(height);
    return Started() && RunTool("xrandr", {"-display", QString::fromStdString(name_), "--output",
                                           "screen", "--off", "--fb", size});
}

bool XvfbDisplay::SetKeyboardLayout(const std::string& layout) const {
    return Started() && RunTool("setxkbmap", {"-display", QString::fromStdString(name_),
                                              QString::fromStdString(layout)});
}

}  // namespace tavrix::test
