#include "server_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "capture_session.h"
#include "client_connection.h"
#include "control_window.h"
#include "desktop_requests.h"
#include "input_injection.h"
#include "program_folder.h"
#include "quit_signals.h"
#include "server_engine.h"
#include "server_settings.h"
#include "settings_folder.h"
#include "status_report.h"
#include "x11_capture.h"
#include "x11_damage.h"
#include "xtest_input.h"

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

// Serves until a quit signal comes or, with a window, until the user ends the window.
void Serve(ServerEngine& engine, ControlWindow* window) {
    QEventLoop run;
    if (window == nullptr) {
        platform::RouteQuitSignals([&run] { run.quit(); });
        engine.StartServing();
        run.exec();
        platform::RouteQuitSignals({});
        return;
    }
    // The window may be hidden in tray mode, so the run ends when the dialog is done, not when
    // its event loop would end on hiding.
    bool finished = false;
    QObject::connect(window, &QDialog::finished, &run, [&] {
        finished = true;
        run.quit();
    });
    platform::RouteQuitSignals([window] { EndAllDialogs(*window); });
    window->show();
    window->Open(engine);
    if (!finished) {
        run.exec();
    }
    platform::RouteQuitSignals({});
    window->RemoveTrayIcon();
}

}  // namespace

int RunServer() {
    // First, so that it outlives everything that reports to it.
    const std::unique_ptr<ControlWindow> window =
        RunsHeadless() ? nullptr : std::make_unique<ControlWindow>();
    // All zero, no valid record, until loaded.
    ServerSettings settings{};
    StatusReport status(window.get());
    CaptureSession capture(settings);
    const std::filesystem::path folder = platform::SettingsFolder(platform::ProgramFolder());
    const std::string settingsProblem = LoadServerSettings(folder, settings);

    platform::X11Capture desktop;
    const bool displayOpen = desktop.Open();
    if (displayOpen) {
        capture.SetCaptureSource(&desktop);
    } else {
        std::fputs("Cannot open the X display named by DISPLAY.\n", stderr);
    }
    // Without damage reports, every frame interval looks at the whole view.
    platform::X11Damage damage;
    if (displayOpen && damage.Open()) {
        capture.SetChangeHints(&damage);
    } else if (displayOpen) {
        std::fputs(
            "The X display offers no Damage extension: the view is looked at every frame "
            "interval.\n",
            stderr);
    }
    platform::XTestInput input;
    const bool inputOpen = input.Open();
    if (!inputOpen && displayOpen) {
        std::fputs("The X display offers no XTest: the client cannot drive it.\n", stderr);
    }
    DesktopInput desktopInput(inputOpen ? &input : nullptr, capture.State());
    DesktopRequests requests(status, capture, &desktopInput);
    // Ending a connection releases the buttons it held, so the connection goes before the input.
    ClientConnection connection(settings, status, capture, requests);
    connection.EnableNetwork();
    {
        ServerEngine engine(settings, capture, connection, status, window.get());
        if (!settingsProblem.empty()) {
            engine.KeepSettingsProblem(settingsProblem);
        }
        Serve(engine, window.get());
    }
    connection.DisableNetwork();
    capture.FreeCapture();
    capture.SetCaptureSource(nullptr);
    capture.SetChangeHints(nullptr);
    SaveServerSettings(folder, settings);
    return 0;
}

}  // namespace tavrix::server
