// A program the latency benchmark starts: an X server or one of the programs measured. It runs
// in a process group of its own, is stopped with its group when this object goes, and is told
// to end (SIGTERM) by the kernel should the benchmark die first, so none outlives a run however
// the run ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::bench {

class ChildProcess {
public:
    // Starts arguments[0], looked up in PATH, with the benchmark's environment plus the
    // NAME=value entries of environment (which win). Standard input is empty; standard output
    // and error go to logFile. handedFd, when not -1, becomes the program's descriptor 3.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::filesystem::path& logFile,
                 int handedFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // The program's process id, -1 when it did not start.
    pid_t Pid() const { return pid_; }
    bool Running();
    // SIGTERM to the group, then SIGKILL if it has not ended within a few seconds. Returns once
    // the program has ended.
    void Stop();

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

}  // namespace tavrix::bench
