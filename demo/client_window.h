// The real TavrixMobile as its user meets it on an X display: the connect dialog and the view
// window, found by their title and size, and what the view shows.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "x_session.h"

namespace tavrix::demo {

// TavrixMobile gathers the keys of one 33 ms tick into one message, as a set: keys meant to
// arrive one after the other are pressed this far apart.
inline constexpr std::chrono::milliseconds kKeyPause{100};

// Waits at most timeoutMs for the connect dialog: a window "Tavrix Mobile" that is not the view.
std::optional<WindowArea> WaitForConnectDialog(const XSession& session, int timeoutMs);
// Waits at most timeoutMs for the view window: a window "Tavrix Mobile" exactly the size of a
// viewport, 320 x 188 or 240 x 268.
std::optional<WindowArea> WaitForViewWindow(const XSession& session, int timeoutMs);
// Waits at most timeoutMs until what the view shows satisfies shows; returns the last picture
// looked at either way.
Picture WaitForView(const XSession& session, const WindowArea& view,
                    const std::function<bool(const Picture&)>& shows, int timeoutMs);

// Presses Return in the connect dialog, which connects with the fields as they stand.
void PressConnect(XSession& session, const WindowArea& dialog);
// Presses the chord (for example Alt + Right) and waits until TavrixMobile has sent it.
void PressInView(XSession& session, const std::vector<std::string>& keysymNames);

}  // namespace tavrix::demo
