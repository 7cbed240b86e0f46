// Change hints from the X display's Damage extension, read on the event loop over a connection
// of their own, so that the capture's connection never sees their events.
#pragma once

#include <functional>
#include <memory>

#include "change_hints.h"

namespace tavrix::platform {

class X11Damage final : public ChangeHints {
public:
    X11Damage();
    ~X11Damage() override;
    X11Damage(const X11Damage&) = delete;
    X11Damage& operator=(const X11Damage&) = delete;

    // Connects to the display named by DISPLAY and asks it to report every change of the whole
    // desktop; false when the display or its Damage extension cannot be had. Needs the Qt
    // application, whose event loop reads the reports.
    bool Open();

    bool Reporting() const override;
    bool MayHaveChanged(int x, int y, int width, int height) override;
    void SetChangeListener(std::function<void()> onChange) override;

private:
    struct Connection;
    void ReadReports();
    void Close();

    std::unique_ptr<Connection> connection_;
    std::function<void()> onChange_;
};

}  // namespace tavrix::platform
