// Change hints through the desktop portal: the damage boxes the compositor sends with each frame
// of the shared screen's stream; a frame without them, or one lost in the sequence, means that
// everything may have changed.
#pragma once

#include <functional>

#include "change_hints.h"

namespace tavrix::platform {

class PortalDesktop;

class PortalDamage final : public ChangeHints {
public:
    // Listens to the desktop's frames; the desktop must outlive the hints.
    explicit PortalDamage(PortalDesktop& desktop);
    ~PortalDamage() override;
    PortalDamage(const PortalDamage&) = delete;
    PortalDamage& operator=(const PortalDamage&) = delete;

    // While the stream runs.
    bool Reporting() const override;
    bool MayHaveChanged(int x, int y, int width, int height) override;
    void SetChangeListener(std::function<void()> onChange) override;

private:
    void OnFrames();

    PortalDesktop& desktop_;
    std::function<void()> onChange_;
    // The listener has heard of a change since the last question.
    bool told_ = false;
};

}  // namespace tavrix::platform
