// The stylus as the remote desktop's mouse: down, moves while down and up are sent at once with
// the desktop position. In preview mode a tap instead jumps the view to the tapped place.
#pragma once

#include <cstdint>

#include "remote_frame.h"
#include "server_link.h"
#include "wire_protocol.h"

namespace tavrix::client {

// The flags of a stylus message: which buttons and modifiers are held.
inline constexpr std::uint32_t kLeftButtonFlag = 1;
inline constexpr std::uint32_t kRightButtonFlag = 2;
inline constexpr std::uint32_t kShiftFlag = 4;
inline constexpr std::uint32_t kControlFlag = 8;

// The desktop position of the stylus and the buttons it holds down, sent whole as the payload of
// PTYPE_MOUSEINPUT. The buttons keep their bits from message to message.
using MouseState = MouseInput;

// A point in the view window, counted from its top-left corner.
struct WindowPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The stylus of one view, which starts with no button down.
class StylusInput {
public:
    StylusInput(ServerLink& link, RemoteView& view) : link_(link), view_(view) {}

    // The stylus handlers. Each returns true when it took the message; otherwise (outside the
    // viewport, or not for the remote desktop) the window's default processing follows.
    bool StylusDown(std::uint32_t flags, WindowPoint point);
    bool StylusMove(std::uint32_t flags, WindowPoint point);
    bool StylusUp(std::uint32_t flags, WindowPoint point);

    // What the remote desktop was last told.
    const MouseState& State() const { return mouseState_; }

private:
    void SendMouseState(WindowPoint point);
    void SetButton(std::uint32_t button, bool down);
    bool IsForDesktop(WindowPoint point) const;
    void JumpToPreviewPlace(WindowPoint point);

    ServerLink& link_;
    RemoteView& view_;
    MouseState mouseState_{};
};

}  // namespace tavrix::client
