#include "stylus_input.h"

#include <algorithm>

#include "preview_place.h"
#include "remote_frame.h"
#include "view_announce.h"
#include "view_offset.h"
#include "view_state.h"

namespace tavrix::client {

namespace {

// Both ends included: a point at the viewport's width or height still counts.
bool IsInsideViewport(const ViewState& state, WindowPoint point) {
    return point.x >= 0 && point.x <= state.viewportWidth && point.y >= 0 &&
           point.y <= state.viewportHeight;
}

// The nearest point inside the viewport, by the same bounds.
WindowPoint ClampIntoViewport(const ViewState& state, WindowPoint point) {
    return {std::clamp(point.x, 0, state.viewportWidth),
            std::clamp(point.y, 0, state.viewportHeight)};
}

// Shift and Control together make the stylus the right button.
std::uint32_t StylusButton(std::uint32_t flags) {
    const std::uint32_t both = kShiftFlag | kControlFlag;
    return (flags & both) == both ? kRightButton : kLeftButton;
}

// The tapped place of the preview, scaled up to the desktop in single precision with the
// quotient formed first, becomes the view's top-left corner.
std::int32_t PreviewToDesktop(std::int32_t previewOffset, std::int32_t previewSide,
                              std::int32_t desktopSide) {
    const float scale = static_cast<float>(desktopSide) / static_cast<float>(previewSide);
    return static_cast<std::int32_t>(scale * static_cast<float>(previewOffset));
}

}  // namespace

// Stylus-down and moves go to the remote desktop only outside preview mode.
bool StylusInput::IsForDesktop(WindowPoint point) const {
    return IsInsideViewport(view_.State(), point) && !view_.Frame().previewMode &&
           link_.IsConnected();
}

void StylusInput::JumpToPreviewPlace(WindowPoint point) {
    view_.LeavePreview();
    if (!link_.IsConnected()) {
        return;
    }
    const ViewState& state = view_.State();
    // A tap beside a preview that does not fill the view counts at the preview's nearest edge.
    const PreviewPlace place = PreviewPlaceFor(state);
    const std::int32_t x = PreviewToDesktop(std::clamp(point.x - place.x, 0, place.width),
                                            place.width, state.desktopWidth);
    const std::int32_t y = PreviewToDesktop(std::clamp(point.y - place.y, 0, place.height),
                                            place.height, state.desktopHeight);
    view_.MoveView(link_, ClampViewOffset(x, state.viewportWidth, state.desktopWidth),
                   ClampViewOffset(y, state.viewportHeight, state.desktopHeight));
}

void StylusInput::SendMouseState(WindowPoint point) {
    mouseState_.x = view_.State().viewX + point.x;
    mouseState_.y = view_.State().viewY + point.y;
    std::uint8_t bytes[sizeof(MouseInput)];
    WriteRecord(mouseState_, bytes);
    link_.SendIfConnected(bytes, PTYPE_MOUSEINPUT, sizeof(bytes));
}

void StylusInput::SetButton(std::uint32_t button, bool down) {
    mouseState_.buttons = down ? mouseState_.buttons | button : mouseState_.buttons & ~button;
}

bool StylusInput::StylusDown(std::uint32_t flags, WindowPoint point) {
    if (!IsForDesktop(point)) {
        return false;
    }
    SetButton(StylusButton(flags), true);
    SendMouseState(point);
    return true;
}

bool StylusInput::StylusMove(std::uint32_t flags, WindowPoint point) {
    if (!IsForDesktop(point)) {
        return false;
    }
    SetButton(StylusButton(flags), (flags & kLeftButtonFlag) != 0);
    SetButton(kRightButton, (flags & kRightButtonFlag) != 0);
    SendMouseState(point);
    return true;
}

bool StylusInput::StylusUp(std::uint32_t flags, WindowPoint point) {
    if (!IsInsideViewport(view_.State(), point)) {
        // A drag that ends outside the view still releases its button on the remote desktop,
        // at the nearest point inside the view; otherwise the button stays down there and the
        // next tap drops whatever was being dragged.
        const bool dragging =
            mouseState_.buttons != 0 && !view_.Frame().previewMode && link_.IsConnected();
        if (!dragging) {
            return false;
        }
        point = ClampIntoViewport(view_.State(), point);
    }
    // The tap's stylus-down was not sent, and neither is its stylus-up.
    if (view_.Frame().previewMode) {
        JumpToPreviewPlace(point);
        return true;
    }
    if (!link_.IsConnected()) {
        return false;
    }
    SetButton(StylusButton(flags), false);
    SendMouseState(point);
    return true;
}

}  // namespace tavrix::client
