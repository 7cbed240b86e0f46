#include "server_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "allowed_hosts.h"
#include "capture_session.h"
#include "client_connection.h"
#include "control_window.h"
#include "desktop_requests.h"
#include "input_injection.h"
#include "quit_signals.h"
#include "server_engine.h"
#include "server_settings.h"
#include "status_report.h"
#include "x11_capture.h"
#include "x11_damage.h"
#include "xtest_input.h"
#if TAVRIX_WITH_WLROOTS
#include "wlroots_capture.h"
#include "wlroots_damage.h"
#include "wlroots_input.h"
#include "wlroots_loss.h"
#endif
#if TAVRIX_WITH_PORTAL
#include <QDBusConnection>

#include "portal_capture.h"
#include "portal_damage.h"
#include "portal_desktop.h"
#include "portal_input.h"
#include "portal_token.h"
#endif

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

// The desktop the server serves: its capture, the hints of where it changed and its input, each
// absent where the back end cannot give it, and the report of what serves and why.
struct DesktopBackEnd {
#if TAVRIX_WITH_WLROOTS
    // Whether the compositor is still there, which its capture, hints and input find out: first,
    // so that it goes last.
    std::unique_ptr<platform::WlrootsLoss> wlroots;
#endif
#if TAVRIX_WITH_PORTAL
    // The portal's session and stream, which its capture, hints and input work on: first, so
    // that it goes last.
    std::unique_ptr<platform::PortalDesktop> portal;
#endif
    // Before the capture, which may read the pictures the hints keep.
    std::unique_ptr<platform::ChangeHints> hints;
    std::unique_ptr<platform::CaptureSource> capture;
    std::unique_ptr<platform::InputInjector> input;
    std::string report;
};

// A wlroots compositor, when WAYLAND_DISPLAY names one that offers its screen copy; otherwise
// no capture, and the report says why.
DesktopBackEnd OpenWlroots() {
    DesktopBackEnd backEnd;
#if TAVRIX_WITH_WLROOTS
    auto loss = std::make_unique<platform::WlrootsLoss>();
    auto capture = std::make_unique<platform::WlrootsCapture>(*loss);
    if (const std::string problem = capture->Open(); !problem.empty()) {
        backEnd.report = "Not serving a wlroots compositor: " + problem + ".";
        return backEnd;
    }
    platform::WlrootsCapture& grabs = *capture;
    backEnd.capture = std::move(capture);
    backEnd.report = std::string("Serving the wlroots compositor at WAYLAND_DISPLAY ") +
                     std::getenv("WAYLAND_DISPLAY") + ".";
    // Without change reports, every frame interval looks at the whole view.
    auto hints = std::make_unique<platform::WlrootsDamage>(*loss);
    if (const std::string problem = hints->Open(); problem.empty()) {
        grabs.ReadPicturesOf(hints.get());
        backEnd.hints = std::move(hints);
    } else {
        backEnd.report +=
            " No change reports (" + problem + "): the view is looked at every frame interval.";
    }
    auto input = std::make_unique<platform::WlrootsInput>(*loss);
    if (const std::string problem = input->Open(); problem.empty()) {
        backEnd.input = std::move(input);
    } else {
        backEnd.report += " The client cannot drive it: " + problem + ".";
    }
    backEnd.wlroots = std::move(loss);
#else
    backEnd.report = "Not serving a wlroots compositor: this build has no Wayland support.";
#endif
    return backEnd;
}

// A Wayland session whose session bus offers the desktop portal's screen cast and remote
// desktop (GNOME, KDE); otherwise nothing, and the report says why. The user's answer in the
// portal's dialog comes later: AwaitPortal waits for it.
DesktopBackEnd OpenPortal([[maybe_unused]] const std::filesystem::path& settingsFolder) {
    DesktopBackEnd backEnd;
#if TAVRIX_WITH_PORTAL
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    if ((sessionType == nullptr || std::string(sessionType) != "wayland") &&
        (waylandDisplay == nullptr || *waylandDisplay == '\0')) {
        backEnd.report = "Not serving through the desktop portal: this is no Wayland session.";
        return backEnd;
    }
    auto portal = std::make_unique<platform::PortalDesktop>(
        QDBusConnection::sessionBus(), settingsFolder / platform::kPortalTokenFile);
    if (const std::string problem = portal->Probe(); !problem.empty()) {
        backEnd.report = "Not serving through the desktop portal: " + problem + ".";
        return backEnd;
    }
    backEnd.capture = std::make_unique<platform::PortalCapture>(*portal);
    backEnd.hints = std::make_unique<platform::PortalDamage>(*portal);
    backEnd.input = std::make_unique<platform::PortalInput>(*portal);
    backEnd.portal = std::move(portal);
    backEnd.report =
        "Asking the desktop portal to share a screen: choose the monitor in its dialog, allow "
        "remote interaction and share.";
#else
    backEnd.report = "Not serving through the desktop portal: this build has no PipeWire support.";
#endif
    return backEnd;
}

#if TAVRIX_WITH_PORTAL
// Keeps the event loop running until the portal's desktop settled (the user answered the dialog
// and the shared screen's first frame came, or the sharing failed); every status line of the
// portal goes to the status report, now and later. False when a quit signal came first.
bool AwaitPortal(platform::PortalDesktop& portal, StatusReport& status) {
    QEventLoop wait;
    bool settled = false;
    bool quit = false;
    portal.SetSettledListener([&](bool) {
        settled = true;
        wait.quit();
    });
    // The status report outlives the portal, so later lines (the stream's end) reach it too.
    portal.Start([&status](const std::string& line) { status.ReportText(line); });
    platform::RouteQuitSignals([&] {
        quit = true;
        wait.quit();
    });
    if (!settled) {
        wait.exec();
    }
    platform::RouteQuitSignals({});
    portal.SetSettledListener({});
    return !quit;
}
#endif

// The X display named by DISPLAY, as far as it can be had.
DesktopBackEnd OpenX11() {
    DesktopBackEnd backEnd;
    auto desktop = std::make_unique<platform::X11Capture>();
    if (!desktop->Open()) {
        backEnd.report = "Cannot open the X display named by DISPLAY.";
        return backEnd;
    }
    backEnd.capture = std::move(desktop);
    backEnd.report = "Serving the X display named by DISPLAY.";
    // Without damage reports, every frame interval looks at the whole view.
    auto damage = std::make_unique<platform::X11Damage>();
    if (damage->Open()) {
        backEnd.hints = std::move(damage);
    } else {
        backEnd.report +=
            " The X display offers no Damage extension: the view is looked at every frame "
            "interval.";
    }
    auto input = std::make_unique<platform::XTestInput>();
    if (input->Open()) {
        backEnd.input = std::move(input);
    } else {
        backEnd.report += " The X display offers no XTest: the client cannot drive it.";
    }
    return backEnd;
}

}  // namespace

int RunServer(const ServerOptions& options) {
    // First, so that it outlives everything that reports to it.
    const std::unique_ptr<ControlWindow> window =
        RunsHeadless() ? nullptr : std::make_unique<ControlWindow>();
    // All zero, no valid record, until loaded.
    ServerSettings settings{};
    StatusReport status(window.get());
    CaptureSession capture(settings);
    const std::filesystem::path& folder = options.settingsFolder;
    const std::string settingsProblem = LoadServerSettings(folder, settings);
    const RunOnlySettings runOnly(options, settings);

    // The back end is chosen once: a wlroots compositor where WAYLAND_DISPLAY names one that
    // offers its screen copy, otherwise the desktop portal of a Wayland session, otherwise the
    // X display named by DISPLAY.
    // Each back end tried later reports after why the ones before were not taken.
    const std::array<std::function<DesktopBackEnd()>, 2> fallBacks = {
        [&folder] { return OpenPortal(folder); }, OpenX11};
    DesktopBackEnd backEnd = OpenWlroots();
    for (const std::function<DesktopBackEnd()>& open : fallBacks) {
        if (backEnd.capture) {
            break;
        }
        const std::string whyNot = backEnd.report;
        backEnd = open();
        backEnd.report = whyNot + " " + backEnd.report;
    }
    status.ReportText(backEnd.report);
#if TAVRIX_WITH_WLROOTS
    // The status report outlives the back end, so the compositor's going away reaches it.
    if (backEnd.wlroots) {
        backEnd.wlroots->SetReportListener(
            [&status](const std::string& line) { status.ReportText(line); });
    }
#endif
#if TAVRIX_WITH_PORTAL
    if (backEnd.portal && !AwaitPortal(*backEnd.portal, status)) {
        // A quit signal while the dialog was open ends the run as it would any other.
        SaveServerSettings(folder, runOnly.ToSave(settings));
        return 0;
    }
#endif
    if (backEnd.capture) {
        capture.SetCaptureSource(backEnd.capture.get());
    }
    if (backEnd.hints) {
        capture.SetChangeHints(backEnd.hints.get());
    }
    DesktopInput desktopInput(backEnd.input.get(), capture.State());
    DesktopRequests requests(status, capture, &desktopInput);
    // Ending a connection releases the buttons it held, so the connection goes before the input.
    ClientConnection connection(settings, status, capture, requests);
    connection.AllowHostsListedIn(folder / kAllowedHostsFile);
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
    SaveServerSettings(folder, runOnly.ToSave(settings));
    return 0;
}

}  // namespace tavrix::server
