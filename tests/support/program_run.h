// A program run from start to end, as from a shell: its command line, its standard input and
// environment, and what it wrote to standard output and to standard error apart.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <string>

namespace tavrix::test {

struct FinishedRun {
    bool finished = false;  // ended on its own within the deadline, not by a signal
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs program with arguments in environment, input on its standard input (then closed), and
// waits for its end (at most 20 s: then it is killed and the run did not finish).
FinishedRun RunToEnd(const std::filesystem::path& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, const std::string& input = {});

// The test's environment without any display or Qt platform a program could show a window on,
// nor a desktop session that would have the server ask a desktop portal.
QProcessEnvironment EnvironmentWithoutDisplay();

}  // namespace tavrix::test
