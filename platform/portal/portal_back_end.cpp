#include "portal_back_end.h"

#include <QDBusConnection>

#include <cstdlib>
#include <string>
#include <utility>

#include "portal_capture.h"
#include "portal_desktop.h"
#include "portal_input.h"
#include "portal_token.h"

namespace tavrix::platform {

namespace {

class PortalBackEnd final : public DesktopBackEnd {
public:
    explicit PortalBackEnd(const std::filesystem::path& tokenFile)
        : desktop_(QDBusConnection::sessionBus(), tokenFile) {}

    CaptureSource* Capture() override { return &capture_; }
    // The frames carry their changed areas.
    ChangeHints* Hints() override { return nullptr; }
    // None where the portal shares a screen cast alone.
    InputInjector* Input() override {
        return desktop_.Session().OffersRemoteDesktop() ? &input_ : nullptr;
    }
    // None: the portal's clipboard is not reached yet, and where the portal has none the
    // report says so.
    DesktopClipboard* Clipboard() override { return nullptr; }

    // Asks the portal to share a screen; every status line of the portal goes to the listener,
    // now and later (the stream's end), and the desktop settles once the user answered.
    void Start(DesktopListeners listeners) override {
        listeners_ = std::move(listeners);
        desktop_.SetSettledListener([this](bool ready) {
            if (listeners_.settled) {
                listeners_.settled(ready);
            }
        });
        desktop_.Start([this](const std::string& line) {
            if (listeners_.report) {
                listeners_.report(line);
            }
        });
    }

    std::string Probe() { return desktop_.Probe(); }
    bool OffersRemoteDesktop() { return desktop_.Session().OffersRemoteDesktop(); }
    bool OffersClipboard() { return desktop_.Session().OffersClipboard(); }

private:
    // First, so that it goes last: the capture and input work on it.
    PortalDesktop desktop_;
    DesktopListeners listeners_;
    PortalCapture capture_{desktop_};
    PortalInput input_{desktop_};
};

bool IsWaylandSession() {
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    return (sessionType != nullptr && std::string(sessionType) == "wayland") ||
           (waylandDisplay != nullptr && *waylandDisplay != '\0');
}

}  // namespace

Outcome OpenPortalBackEnd(const std::filesystem::path& settingsFolder,
                          std::unique_ptr<DesktopBackEnd>& backEnd) {
    if (!IsWaylandSession()) {
        return Outcome::ForGood(
            "Not serving through the desktop portal: this is no Wayland session.");
    }
    auto portal = std::make_unique<PortalBackEnd>(settingsFolder / kPortalTokenFile);
    if (const std::string problem = portal->Probe(); !problem.empty()) {
        return Outcome::ForGood("Not serving through the desktop portal: " + problem + ".");
    }
    std::string report = portal->OffersRemoteDesktop()
                             ? "Asking the desktop portal to share a screen: choose the monitor "
                               "in its dialog, allow remote interaction and share."
                             : "Asking the desktop portal to share a screen: choose the monitor "
                               "in its dialog and share.";
    report += portal->OffersClipboard()
                  ? " TavrixServer does not use the desktop portal's clipboard yet: copying "
                    "between the phone and this desktop is off."
                  : " The desktop portal offers no clipboard: copying between the phone and this "
                    "desktop is off.";
    backEnd = std::move(portal);
    return Outcome::Ok(report);
}

}  // namespace tavrix::platform
