// Change hints on a wlroots compositor: a copy of the output that waits for a change is always
// under way, over a connection of its own read on the event loop; the boxes the compositor says
// changed before each copy are the hints.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "change_hints.h"

namespace tavrix::platform {

class WlrootsDamage final : public ChangeHints {
public:
    WlrootsDamage();
    ~WlrootsDamage() override;
    WlrootsDamage(const WlrootsDamage&) = delete;
    WlrootsDamage& operator=(const WlrootsDamage&) = delete;

    // Connects to the compositor named by WAYLAND_DISPLAY and starts watching its first output.
    // Returns why changes cannot be reported (no compositor, a screen copy that cannot wait for
    // changes), empty when they are. Needs the Qt application, whose event loop reads the reports.
    std::string Open();

    bool Reporting() const override;
    bool MayHaveChanged(int x, int y, int width, int height) override;
    void SetChangeListener(std::function<void()> onChange) override;

private:
    struct Watch;
    void ReadReports();
    void Report();
    void Close();

    std::unique_ptr<Watch> watch_;
    std::function<void()> onChange_;
};

}  // namespace tavrix::platform
