#include "x11_back_end.h"

#include <string>
#include <utility>

#include "x11_capture.h"
#include "x11_clipboard.h"
#include "x11_damage.h"
#include "x11_display_loss.h"
#include "xtest_input.h"

namespace tavrix::platform {

namespace {

class X11BackEnd final : public DesktopBackEnd {
public:
    CaptureSource* Capture() override { return &capture_; }
    ChangeHints* Hints() override { return hints_.get(); }
    InputInjector* Input() override { return input_.get(); }
    DesktopClipboard* Clipboard() override { return clipboard_.get(); }

    void Start(DesktopListeners listeners) override {
        listeners_ = std::move(listeners);
        loss_.SetLossListener([this](const std::string& line) {
            if (listeners_.ended) {
                listeners_.ended(line);
            }
        });
        if (listeners_.settled) {
            listeners_.settled(true);
        }
    }

    // Opens every part and says what serves.
    Outcome Open() {
        if (Outcome opened = capture_.Open(); !opened.Done()) {
            return opened;
        }
        std::string report = "Serving the X display named by DISPLAY.";
        // Without damage reports, every frame interval looks at the whole view.
        auto damage = std::make_unique<X11Damage>(&loss_);
        if (damage->Open().Done()) {
            hints_ = std::move(damage);
        } else {
            report +=
                " The X display offers no Damage extension: the view is looked at every frame "
                "interval.";
        }
        auto input = std::make_unique<XTestInput>(&loss_);
        if (input->Open().Done()) {
            input_ = std::move(input);
        } else {
            report += " The X display offers no XTest: the client cannot drive it.";
        }
        auto clipboard = std::make_unique<X11Clipboard>(&loss_);
        if (clipboard->Open().Done()) {
            clipboard_ = std::move(clipboard);
        } else {
            report +=
                " The X display offers no XFixes extension: its clipboard is not shared with the "
                "client.";
        }
        return Outcome::Ok(report);
    }

private:
    // First, so that it goes last: every connection reports to it until it closes.
    X11DisplayLoss loss_;
    DesktopListeners listeners_;
    X11Capture capture_{&loss_};
    std::unique_ptr<X11Damage> hints_;
    std::unique_ptr<XTestInput> input_;
    std::unique_ptr<X11Clipboard> clipboard_;
};

}  // namespace

Outcome OpenX11BackEnd(std::unique_ptr<DesktopBackEnd>& backEnd) {
    auto x11 = std::make_unique<X11BackEnd>();
    Outcome opened = x11->Open();
    if (!opened.Done()) {
        opened.reason = "Cannot open the X display named by DISPLAY.";
        return opened;
    }
    backEnd = std::move(x11);
    return opened;
}

}  // namespace tavrix::platform
