// A private headless sway for one test: one output of a given size showing a given picture,
// drawn in software, with a private runtime folder. sway refuses to run as root, so a test run
// as root starts it as the user nobody; root still reaches its socket.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::test {

class SwaySession {
public:
    // Whether sway is installed; tests skip without it.
    static bool Installed();

    // Starts sway with its output HEADLESS-1 of the picture's size, the picture drawn 1:1 as the
    // desktop's background, and waits until sway accepts clients and commands. Started() tells
    // whether that worked. Windows of wev float at (kWindowX, kWindowY), kWindowWidth x
    // kWindowHeight, with no border.
    explicit SwaySession(const QImage& picture);
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    static constexpr int kWindowX = 40;
    static constexpr int kWindowY = 30;
    static constexpr int kWindowWidth = 120;
    static constexpr int kWindowHeight = 90;

    bool Started() const { return !socket_.empty(); }
    // The Wayland socket, as an absolute path that WAYLAND_DISPLAY may name.
    const std::string& Socket() const { return socket_; }
    // The session's private folder, which programs in the session may write.
    const std::filesystem::path& Folder() const { return folder_; }

    // Kills sway as a crash ends it: its clients' connections close under them.
    void Kill();
    // Has sway carry out a command, as swaymsg does; true when it did.
    bool Command(const std::string& command) const;
    // Starts a client program in the session ("wev"), owned by the session, which ends it at the
    // latest when the session ends; false when it could not be started.
    bool Launch(const QString& program, const QStringList& arguments = {});
    // As Launch, with input written to the program's standard input, which is closed after it
    // (wl-copy reads the text to copy so).
    bool Launch(const QString& program, const QStringList& arguments, const QByteArray& input);
    // Runs a client program in the session to its end while the test's event loop runs (so that
    // what the program asks of the test's own clients is answered), its standard output in
    // output; false when it did not end with status 0 within a generous deadline.
    bool Run(const QString& program, const QStringList& arguments, QByteArray& output) const;
    // What the clients launched so far wrote to their standard output.
    std::string ClientOutput();
    // Waits until a window of the given app id is shown; false after a generous deadline.
    bool AwaitWindow(const std::string& appId) const;
    // What sway wrote to its standard output and error.
    std::string Log() const;

    // The environment of a client program in the session.
    QProcessEnvironment ClientEnvironment() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path folder_;
    std::string socket_;
    std::string commandSocket_;
    std::vector<std::unique_ptr<QProcess>> clients_;
    std::string clientOutput_;
};

}  // namespace tavrix::test
