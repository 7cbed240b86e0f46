// The keymap of the server's virtual keyboard on wlroots compositors: one key for every keysym
// the handheld's virtual keys name, with the shifted symbol of a US keyboard on its second
// level, and the modifier keys acting as modifiers; the key codes left over are spare keys, each
// typing on its only level a keysym the others lack.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::platform {

// xkb key codes are evdev key codes plus this.
inline constexpr std::uint32_t kEvdevOffset = 8;

struct WlrootsKeymap {
    // The keymap compiled by libxkbcommon, as text to hand the compositor; empty when it could
    // not be compiled.
    std::string text;
    // The evdev key code (what the virtual keyboard's key request takes) of each virtual key;
    // 0 for a code that names no key.
    std::array<std::uint32_t, 256> keyOf{};
    // The evdev key codes of the spare keys, all the keymap has room for, in order.
    std::vector<std::uint32_t> spareKeys;
};

// spareKeysyms[i] is what spare key i types (0: nothing); keysyms beyond the spare keys are left
// out.
WlrootsKeymap BuildWlrootsKeymap(const std::vector<std::uint32_t>& spareKeysyms = {});

}  // namespace tavrix::platform
