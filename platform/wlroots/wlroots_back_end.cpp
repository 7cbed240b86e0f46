#include "wlroots_back_end.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "wlroots_capture.h"
#include "wlroots_clipboard.h"
#include "wlroots_damage.h"
#include "wlroots_input.h"
#include "wlroots_loss.h"

namespace tavrix::platform {

namespace {

class WlrootsBackEnd final : public DesktopBackEnd {
public:
    CaptureSource* Capture() override { return &capture_; }
    // The capture's frames carry the watch's changed areas.
    ChangeHints* Hints() override { return nullptr; }
    InputInjector* Input() override { return input_.get(); }
    DesktopClipboard* Clipboard() override { return clipboard_.get(); }

    void Start(DesktopListeners listeners) override {
        listeners_ = std::move(listeners);
        // The compositor's going away is said, and the server listens on without capture.
        loss_.SetReportListener([this](const std::string& line) {
            if (listeners_.report) {
                listeners_.report(line);
            }
        });
        if (listeners_.settled) {
            listeners_.settled(true);
        }
    }

    Outcome Open() {
        if (Outcome opened = capture_.Open(); !opened.Done()) {
            return opened;
        }
        std::string report = std::string("Serving the wlroots compositor at WAYLAND_DISPLAY ") +
                             std::getenv("WAYLAND_DISPLAY") + ".";
        // Without change reports, every frame interval looks at the whole view.
        auto watch = std::make_unique<WlrootsDamage>(loss_);
        if (const Outcome watched = watch->Open(); watched.Done()) {
            capture_.WatchChanges(watch.get());
            watch_ = std::move(watch);
        } else {
            report += " No change reports (" + watched.reason +
                      "): the view is looked at every frame interval.";
        }
        auto input = std::make_unique<WlrootsInput>(loss_);
        if (const Outcome driven = input->Open(); driven.Done()) {
            input_ = std::move(input);
        } else {
            report += " The client cannot drive it: " + driven.reason + ".";
        }
        auto clipboard = std::make_unique<WlrootsClipboard>(loss_);
        if (const Outcome reached = clipboard->Open(); reached.Done()) {
            clipboard_ = std::move(clipboard);
        } else {
            report += " No clipboard (" + reached.reason +
                      "): copying between the phone and this desktop is off.";
        }
        return Outcome::Ok(report);
    }

private:
    // First, so that it goes last: every connection reports to it until it closes.
    WlrootsLoss loss_;
    DesktopListeners listeners_;
    // Before the capture, which reads the pictures and changes the watch keeps.
    std::unique_ptr<WlrootsDamage> watch_;
    WlrootsCapture capture_{loss_};
    std::unique_ptr<WlrootsInput> input_;
    std::unique_ptr<WlrootsClipboard> clipboard_;
};

}  // namespace

Outcome OpenWlrootsBackEnd(std::unique_ptr<DesktopBackEnd>& backEnd) {
    auto wlroots = std::make_unique<WlrootsBackEnd>();
    Outcome opened = wlroots->Open();
    if (!opened.Done()) {
        opened.reason = "Not serving a wlroots compositor: " + opened.reason + ".";
        return opened;
    }
    backEnd = std::move(wlroots);
    return opened;
}

}  // namespace tavrix::platform
