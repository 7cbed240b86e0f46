// A private GNOME-like Wayland session for one test binary: its own session bus (dbus-daemon),
// PipeWire with WirePlumber, mutter headless with one virtual monitor, and the desktop portal
// that the bus starts on demand, all in a private runtime folder. The test answers the portal's
// dialog as a user would, through mutter's own remote-desktop keyboard.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "x11_painter.h"

namespace tavrix::test {

class MutterSession {
public:
    // What of mutter, PipeWire, WirePlumber, dbus-daemon and the GNOME portal is not installed;
    // empty when everything is. Tests skip with it.
    static std::string Missing();

    // Starts everything with a monitor of width x height and waits until mutter accepts clients
    // and serves its interfaces on the bus. Started() tells whether that worked.
    MutterSession(int width, int height);
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    bool Started() const { return started_; }
    // A connection of the test's own to the session's bus.
    QDBusConnection Bus() const;
    // What programs in the session need: the bus, the runtime folder, WAYLAND_DISPLAY and the
    // desktop's name, without DISPLAY.
    QProcessEnvironment Environment() const;
    const std::filesystem::path& Folder() const { return folder_; }

    // Starts a client program in the session, owned by the session; false when it did not start.
    // The session has a keyboard (mutter's own remote desktop), so the client it shows gets the
    // keyboard's focus.
    bool Launch(const QString& program, const QStringList& arguments = {});
    // Shows the picture full screen on the monitor with tavrix-test-surface, launched as a
    // client, and waits until it shows and has the keyboard; false when it did not.
    bool ShowPicture(const DesktopPicture& picture);
    // Ends the clients and forgets their output.
    void EndClients();
    // Writes a line to the standard input of the client launched last.
    bool Tell(const std::string& line);
    // What the clients wrote to their standard output so far.
    std::string ClientOutput();
    // Waits until the clients' output holds text; false after a generous deadline.
    bool AwaitOutput(const std::string& text);
    // Whether a launched tavrix-test-surface has the keyboard: it said "focus in" and no
    // "focus out" since.
    bool SurfaceHasKeyboard();

    // Answers the portal's screen-sharing dialog with the keyboard as a user would: remote
    // interaction allowed, the monitor chosen and Share; or Escape. The dialog shows when it has
    // taken the keyboard from a launched tavrix-test-surface, which must have had it. False when
    // the dialog did not show or the keys could not be typed.
    bool AnswerDialog(bool share);

    // Ends the GNOME portal's process, as a crash would; the bus starts it again when asked.
    // False when it was not running.
    bool EndGnomePortal();

    // The portal's sessions still open, of any program on the bus.
    std::vector<std::string> PortalSessions() const;

    // What the session's programs wrote.
    std::string Log() const;

private:
    // Starts a daemon of the session, owned by it; false when it did not start.
    bool Spawn(const QString& program, const QStringList& arguments, const std::string& log);
    bool StartKeyboard();
    bool TypeKeysym(unsigned keysym);

    int width_;
    int height_;
    std::filesystem::path folder_;
    std::string busAddress_;
    QString busName_;
    bool started_ = false;
    // The session's daemons, ended last to first.
    std::vector<std::unique_ptr<QProcess>> daemons_;
    std::vector<std::unique_ptr<QProcess>> clients_;
    std::string clientOutput_;
    QString keyboard_;
};

}  // namespace tavrix::test
