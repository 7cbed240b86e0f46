#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace tavrix::bench {

namespace {

constexpr auto kGraceTime = std::chrono::seconds(5);

std::string EntryName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The benchmark's environment with the given entries put in place of those of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        bool replaced = false;
        for (const std::string& own : entries) {
            replaced = replaced || EntryName(own) == EntryName(inherited);
        }
        if (!replaced) {
            merged.push_back(inherited);
        }
    }
    merged.insert(merged.end(), entries.begin(), entries.end());
    return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(pid_t parent, int input, int log, int handedFd, char** argv,
                           char** envp) {
    setpgid(0, 0);
    // The kernel ends the program with the benchmark, even when the benchmark is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    dup2(input, 0);
    dup2(log, 1);
    dup2(log, 2);
    if (handedFd != -1) {
        dup2(handedFd, 3);  // the copy is not closed on exec
    }
    execvpe(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& logFile, int handedFd) {
    std::vector<std::string> argumentCopy = arguments;
    std::vector<std::string> environmentCopy = MergedEnvironment(environment);
    std::vector<char*> argv = Pointers(argumentCopy);
    std::vector<char*> envp = Pointers(environmentCopy);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    if (input != -1 && log != -1) {
        pid_ = fork();
        if (pid_ == 0) {
            RunChild(parent, input, log, handedFd, argv.data(), envp.data());
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);  // also here, so that Stop finds the group at once
        }
    }
    if (input != -1) {
        close(input);
    }
    if (log != -1) {
        close(log);
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || ended_) {
        return false;
    }
    ended_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return !ended_;
}

void ChildProcess::Stop() {
    if (pid_ <= 0 || ended_) {
        return;
    }
    kill(-pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kGraceTime;
    while (Running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended_) {
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
        ended_ = true;
    }
}

}  // namespace tavrix::bench
