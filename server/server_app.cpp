#include "server_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "allowed_hosts.h"
#include "capture_session.h"
#include "client_connection.h"
#include "clipboard_relay.h"
#include "control_window.h"
#include "desktop_choice.h"
#include "desktop_requests.h"
#include "input_injection.h"
#include "qt_display_loss.h"
#include "quit_signals.h"
#include "server_engine.h"
#include "server_settings.h"
#include "status_report.h"
#include "web_security.h"

namespace tavrix::server {

namespace {

// Ends the control window, shown or hidden in tray mode, and every dialog open over it (a message
// box that nobody may be there to answer, the about box): their modal runs unwind one by one.
void EndAllDialogs(ControlWindow& window) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog != &window && dialog->isVisible()) {
            dialog->reject();
        }
    }
    window.reject();
}

// A server started with no screen to show a window on runs the engine alone; its status goes
// to standard error, and a quit signal ends it.
bool RunsHeadless() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

// Serves until a quit signal comes or, with a window, until the user ends the window. stop is
// set, for the run's length, to what a quit signal does.
void Serve(ServerEngine& engine, ControlWindow* window, std::function<void()>& stop) {
    QEventLoop run;
    if (window == nullptr) {
        stop = [&run] { run.quit(); };
        platform::RouteQuitSignals(stop);
        engine.StartServing();
        run.exec();
        platform::RouteQuitSignals({});
        stop = {};
        return;
    }
    // The window may be hidden in tray mode, so the run ends when the dialog is done, not when
    // its event loop would end on hiding.
    bool finished = false;
    QObject::connect(window, &QDialog::finished, &run, [&] {
        finished = true;
        run.quit();
    });
    stop = [window] { EndAllDialogs(*window); };
    platform::RouteQuitSignals(stop);
    window->show();
    window->Open(engine);
    if (!finished) {
        run.exec();
    }
    platform::RouteQuitSignals({});
    stop = {};
    window->RemoveTrayIcon();
}

// Keeps the event loop running until the desktop settled (at once for most back ends; for the
// portal once the user answered its dialog and the shared screen's first frame came, or the
// sharing failed). False when a quit signal came first.
bool AwaitDesktop(platform::DesktopBackEnd& backEnd, platform::DesktopListeners listeners) {
    QEventLoop wait;
    bool settled = false;
    bool quit = false;
    listeners.settled = [&](bool) {
        settled = true;
        wait.quit();
    };
    backEnd.Start(std::move(listeners));
    if (!settled) {
        platform::RouteQuitSignals([&] {
            quit = true;
            wait.quit();
        });
        wait.exec();
        platform::RouteQuitSignals({});
    }
    return !quit;
}

}  // namespace

int RunServer(const ServerOptions& options) {
    // First, so that it outlives everything that reports to it.
    const std::unique_ptr<ControlWindow> window =
        RunsHeadless() ? nullptr : std::make_unique<ControlWindow>(options.settingsFolder);
    // All zero, no valid record, until loaded.
    ServerSettings settings{};
    StatusReport status(window.get());
    const std::filesystem::path& folder = options.settingsFolder;
    const std::string settingsProblem = LoadServerSettings(folder, settings);
    const RunOnlySettings runOnly(options, settings);

    // The back end is chosen once; what serves, and why the others were not taken, is said.
    platform::DesktopChoice desktop = platform::ChooseDesktop(folder);
    status.ReportText(desktop.report);
    // A desktop that takes the program's footing with it (the X display) ends the run as a quit
    // does: the settings are saved, and the exit status says it.
    std::function<void()> stop;
    bool desktopEnded = false;
    platform::DesktopListeners listeners;
    // The status report outlives the back end, so later lines (the desktop's going away) reach it.
    listeners.report = [&status](const std::string& line) { status.ReportText(line); };
    const auto endRun = [&](const std::string& line) {
        if (desktopEnded) {
            return;
        }
        desktopEnded = true;
        status.ReportText(line + " TavrixServer ends; its settings are saved.");
        // Now, since Qt may end the program at once when its own connection broke too.
        SaveServerSettings(folder, runOnly.ToSave(settings));
        // Called from inside the call that found the loss: the run ends once that call is done.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&stop] {
                if (stop) {
                    stop();
                }
            },
            Qt::QueuedConnection);
    };
    listeners.ended = endRun;
    // The window's own display, where it shows on one.
    const platform::QtDisplayLoss windowDisplayLoss(endRun);
    platform::DesktopBackEnd* backEnd = desktop.backEnd.get();
    if (backEnd != nullptr && !AwaitDesktop(*backEnd, std::move(listeners))) {
        // A quit signal while the portal's dialog was open ends the run as it would any other.
        SaveServerSettings(folder, runOnly.ToSave(settings));
        return 0;
    }
    CaptureSession capture(settings, backEnd != nullptr ? backEnd->Capture() : nullptr,
                           backEnd != nullptr ? backEnd->Hints() : nullptr, nullptr,
                           [&status](const std::string& line) { status.ReportText(line); });
    DesktopInput desktopInput(backEnd != nullptr ? backEnd->Input() : nullptr, capture);
    ClipboardRelay clipboard(backEnd != nullptr ? backEnd->Clipboard() : nullptr);
    DesktopRequests requests(status, capture, &desktopInput, &clipboard);
    // Ending a connection releases the buttons it held and stops the clipboard's watch, so the
    // connection goes before the input and the relay.
    ClientConnection connection(settings, status, capture, requests);
    connection.AllowHostsListedIn(folder / kAllowedHostsFile);
    connection.KeepPairingsIn(folder);
    connection.EnableNetwork();
    {
        ServerEngine engine(settings, capture, connection, status, window.get());
        engine.ChooseWebSecurityWith([&options, &folder] {
            return ChooseWebSecurity(folder, options.certificateFiles, options.plainWeb);
        });
        if (!settingsProblem.empty()) {
            engine.KeepSettingsProblem(settingsProblem);
        }
        // A desktop that went while the back end started leaves nothing to serve.
        if (!desktopEnded) {
            Serve(engine, window.get(), stop);
        }
    }
    connection.DisableNetwork();
    SaveServerSettings(folder, runOnly.ToSave(settings));
    return desktopEnded ? 1 : 0;
}

}  // namespace tavrix::server
