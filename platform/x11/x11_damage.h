// Change hints from the X display's Damage extension, read on the event loop over a connection
// of their own, so that the capture's connection never sees their events.
#pragma once

#include <functional>
#include <memory>

#include "change_hints.h"
#include "outcome.h"

namespace tavrix::platform {

class X11DisplayLoss;

class X11Damage final : public ChangeHints {
public:
    // With a loss, a connection that breaks is reported there instead of ending the process; the
    // loss outlives the hints.
    explicit X11Damage(X11DisplayLoss* loss = nullptr);
    ~X11Damage() override;
    X11Damage(const X11Damage&) = delete;
    X11Damage& operator=(const X11Damage&) = delete;

    // Connects to the display named by DISPLAY and asks it to report every change of the whole
    // desktop; fails for good when the display or its Damage extension cannot be had. Needs the
    // Qt application, whose event loop reads the reports.
    Outcome Open();

    bool Reporting() const override;
    bool MayHaveChanged(int x, int y, int width, int height) override;
    void SetChangeListener(std::function<void()> onChange) override;

private:
    struct Connection;
    void ReadReports();
    void Close();

    X11DisplayLoss* loss_;
    std::unique_ptr<Connection> connection_;
    std::function<void()> onChange_;
};

}  // namespace tavrix::platform
