#include "pending_input.h"

#include <algorithm>
#include <utility>

#include "tick_count.h"
#include "view_announce.h"
#include "view_offset.h"
#include "view_state.h"
#include "virtual_keys.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

enum Axis { kHorizontal, kVertical };

struct ScrollStep {
    ScrollDirection direction;
    Axis axis;
    std::int32_t delta;
};

// Right before left and down before up, so that opposite steps in one tick cancel out unless an
// edge stops the first.
constexpr ScrollStep kScrollSteps[] = {
    {kScrollRight, kHorizontal, kScrollStep},
    {kScrollLeft, kHorizontal, -kScrollStep},
    {kScrollDown, kVertical, kScrollStep},
    {kScrollUp, kVertical, -kScrollStep},
};

void SendScrollSteps(PendingInput& input, RemoteView& view, ServerLink& link) {
    const ViewState& viewState = view.State();
    std::int32_t offsets[] = {viewState.viewX, viewState.viewY};
    const std::int32_t viewport[] = {viewState.viewportWidth, viewState.viewportHeight};
    const std::int32_t desktop[] = {viewState.desktopWidth, viewState.desktopHeight};
    for (const ScrollStep& step : kScrollSteps) {
        if (!std::exchange(input.scroll[step.direction], false)) {
            continue;
        }
        std::int32_t& offset = offsets[step.axis];
        offset += step.delta;
        offset = step.delta > 0 ? ClampViewOffset(offset, viewport[step.axis], desktop[step.axis])
                                : std::max(offset, 0);
    }
    if (offsets[kHorizontal] != viewState.viewX || offsets[kVertical] != viewState.viewY) {
        view.MoveView(link, offsets[kHorizontal], offsets[kVertical]);
    }
}

// A refused request is dropped, not kept for later. The distance to nextFullShot is taken modulo
// 2^32, so the limit holds across the wrap of the tick count.
void SendFullShotRequest(PendingInput& input, const RemoteView& view, ServerLink& link) {
    if (!std::exchange(input.fullShot, false)) {
        return;
    }
    const std::uint32_t now = platform::GetTickCount();
    if (input.fullShotSent && input.nextFullShot - now <= kFullShotIntervalMs) {
        return;
    }
    view.RequestPreview(link);
    input.fullShotSent = true;
    input.nextFullShot = now + kFullShotIntervalMs;
}

// Shift and Control are never sent as keys; they only set the bits of the keys of their tick.
void SendKeys(PendingInput& input, ServerLink& link) {
    auto& keys = input.pendingKeys;
    const auto modifiers =
        static_cast<std::uint16_t>((keys[VK_SHIFT] != 0 ? kShiftModifier : 0) |
                                   (keys[VK_CONTROL] != 0 ? kControlModifier : 0));
    for (int key = 0; key < kVirtualKeyCount; ++key) {
        if (key == VK_SHIFT || key == VK_CONTROL || keys[key] == 0) {
            continue;
        }
        std::uint8_t bytes[sizeof(KeyInput)];
        WriteRecord(KeyInput{static_cast<std::uint16_t>(key), modifiers}, bytes);
        link.SendIfConnected(bytes, PTYPE_KEYINPUT, sizeof(bytes));
        keys[key] = 0;
    }
    keys[VK_SHIFT] = 0;
    keys[VK_CONTROL] = 0;
}

}  // namespace

void RecordKeyDown(PendingInput& input, int virtualKey, std::uint32_t timeStamp,
                   KeyModifiers held) {
    if (virtualKey < 0 || virtualKey >= kVirtualKeyCount) {
        return;
    }
    auto& keys = input.pendingKeys;
    if (virtualKey == VK_F21) {
        // The direction pad: the arrows pressed just before become scroll steps.
        for (int arrow = VK_LEFT; arrow <= VK_DOWN; ++arrow) {
            if (std::exchange(keys[arrow], 0) != 0) {
                input.scroll[arrow - VK_LEFT] = true;
            }
        }
    } else if (virtualKey == VK_RETURN && keys[VK_F23] != 0) {
        // The action button.
        input.fullShot = true;
        keys[VK_F23] = 0;
    } else if (virtualKey != VK_CAPITAL) {
        if (held.control) {
            keys[VK_CONTROL] = 1;
        }
        if (held.shift) {
            keys[VK_SHIFT] = 1;
        }
        // Zero would mean "nothing pending": a key-down stamped 0 still counts.
        keys[virtualKey] = std::max<std::uint32_t>(timeStamp, 1);
    }
    input.keyActivity = true;
}

void SendPendingInput(PendingInput& input, RemoteView& view, ServerLink& link) {
    if (!input.keyActivity) {
        return;
    }
    if (!link.IsConnected()) {
        ResetPendingRequests(input);
        return;
    }
    SendScrollSteps(input, view, link);
    SendFullShotRequest(input, view, link);
    SendKeys(input, link);
}

void ResetPendingRequests(PendingInput& input) {
    input.scroll = {};
    input.fullShot = false;
    input.pendingKeys = {};
}

}  // namespace tavrix::client
