#include "portal_damage.h"

#include "portal_desktop.h"

namespace tavrix::platform {

PortalDamage::PortalDamage(PortalDesktop& desktop) : desktop_(desktop) {
    desktop_.SetFrameListener([this] { OnFrames(); });
}

PortalDamage::~PortalDamage() {
    desktop_.SetFrameListener({});
}

bool PortalDamage::Reporting() const {
    return desktop_.Stream() != nullptr;
}

void PortalDamage::SetChangeListener(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

// New frames, or the stream's end, after which everything may have changed.
void PortalDamage::OnFrames() {
    if ((!told_ || desktop_.Stream() == nullptr) && onChange_) {
        told_ = true;
        onChange_();
    }
}

bool PortalDamage::MayHaveChanged(int x, int y, int width, int height) {
    PipeWireStream* stream = desktop_.Stream();
    if (stream == nullptr) {
        return true;
    }
    told_ = false;
    return stream->Frame().TakeChanges(x, y, width, height);
}

}  // namespace tavrix::platform
