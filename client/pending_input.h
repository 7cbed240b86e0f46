// Key-downs recorded as they arrive, and the frame tick that sends them: the direction pad's
// scroll steps, the action button's preview request and the other keys, all key input of one
// tick together with that tick's Shift and Control bits.
//
// The handheld's direction pad sends an arrow key followed by VK_F21, its action button VK_F23
// followed by VK_RETURN; arrows and Return without these companions are ordinary keys.
#pragma once

#include <array>
#include <cstdint>

#include "remote_frame.h"
#include "server_link.h"

namespace tavrix::client {

inline constexpr std::int32_t kScrollStep = 8;
// The server is asked for a preview at most once in this time.
inline constexpr std::uint32_t kFullShotIntervalMs = 3000;
inline constexpr int kVirtualKeyCount = 256;

// The scroll requests in the order of their arrow keys, VK_LEFT first.
enum ScrollDirection { kScrollLeft, kScrollUp, kScrollRight, kScrollDown, kScrollDirectionCount };

struct PendingInput {
    std::array<bool, kScrollDirectionCount> scroll{};
    bool fullShot = false;  // a PTYPE_REQUESTFULLSHOT is due
    // Per virtual key: nonzero while a key-down waits for the tick. The entries of VK_SHIFT and
    // VK_CONTROL double as the tick's modifier flags.
    std::array<std::uint32_t, kVirtualKeyCount> pendingKeys{};
    // Set by the first key-down ever seen; until then the tick sends nothing.
    bool keyActivity = false;
    // A preview request is refused until the tick count has passed nextFullShot.
    bool fullShotSent = false;
    std::uint32_t nextFullShot = 0;
};

// The modifiers the keyboard holds at a key-down.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
};

// The key hook: records one key-down (auto-repeats included) of a virtual key, stamped with the
// time of its message. Codes outside 0 … 255 are ignored.
void RecordKeyDown(PendingInput& input, int virtualKey, std::uint32_t timeStamp, KeyModifiers held);

// The input steps of the frame tick: while connected, the scroll steps move and announce the
// view, a due preview request is sent and the recorded keys go out in ascending order; without
// a connection everything recorded is dropped.
void SendPendingInput(PendingInput& input, RemoteView& view, ServerLink& link);

// A new view starts without requests or keys; key activity and the preview limit carry over.
void ResetPendingRequests(PendingInput& input);

}  // namespace tavrix::client
