// The real TavrixServer program, copied into a test's folder (its settings live beside it) and
// run headless on a given X display.
#pragma once

#include <QProcess>

#include <filesystem>
#include <string>

namespace tavrix::test {

class ServerProgram {
public:
    // Copies the program into folder; write its svconfig.cfg there before Start.
    explicit ServerProgram(const std::filesystem::path& folder);
    ~ServerProgram();

    bool Start(const std::string& displayName);
    // Ends the program as a service manager would (SIGTERM); true when it ended on its own with
    // status 0. Its standard error output is kept for Log().
    bool Terminate();
    // What the program wrote to its standard error so far.
    std::string Log();
    // True while the program runs.
    bool Running() const { return process_.state() == QProcess::Running; }
    // The program's resident memory in KiB, from /proc; -1 when it is not running.
    long ResidentKiB() const;

private:
    std::filesystem::path program_;
    QProcess process_;
    std::string log_;
};

}  // namespace tavrix::test
