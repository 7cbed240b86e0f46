// A real program of this project, copied into a test's folder (each program keeps its settings
// beside itself, so write them there before Start) and run on a given X display.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>

namespace tavrix::test {

class ProgramProcess {
public:
    // Copies the built program into folder. qtPlatform is the Qt platform it runs on:
    // "offscreen" for no windows, "xcb" for windows on the X display, empty for none named (the
    // program chooses).
    ProgramProcess(const std::filesystem::path& builtProgram, const std::filesystem::path& folder,
                   std::string qtPlatform);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Runs the program with DISPLAY set to displayName (unset when empty) and the given
    // command-line arguments (for example Qt's own "-display", to put its windows on another
    // display than the one DISPLAY names).
    // A Wayland display in the test's own environment is not passed on, nor a Wayland session
    // type (which would have the server ask the user's desktop portal): the program serves the
    // X display unless SetWaylandDisplay or SetEnvironment named another desktop.
    bool Start(const std::string& displayName, const QStringList& arguments = {});
    // The Wayland display (WAYLAND_DISPLAY) the next Start hands the program.
    void SetWaylandDisplay(std::string name) { waylandDisplay_ = std::move(name); }
    // The environment the next Start runs the program in, in place of the test's own (a private
    // desktop session's bus and runtime folder); DISPLAY, WAYLAND_DISPLAY and the Qt platform are
    // still set as above.
    void SetEnvironment(const QProcessEnvironment& environment) { environment_ = environment; }
    // Ends the program as a service manager would (SIGTERM); true when it ended on its own with
    // status 0. Its output is kept for Log().
    bool Terminate();
    // The same with another signal: SIGINT, SIGHUP when its terminal closes, SIGQUIT.
    bool EndWith(int signal);
    // Waits for the program to end on its own; its exit status, or -1 when it did not end
    // normally within the wait. Its output is kept for Log().
    int AwaitExit();
    // What the program wrote to its standard output and error so far.
    std::string Log();
    // True while the program runs.
    bool Running() const { return process_.state() == QProcess::Running; }
    // The program's resident memory in KiB, from /proc; -1 when it is not running.
    long ResidentKiB() const;

private:
    std::filesystem::path program_;
    std::string qtPlatform_;
    std::string waylandDisplay_;
    QProcessEnvironment environment_;
    QProcess process_;
    std::string log_;
};

}  // namespace tavrix::test
