// The keymap of the server's virtual keyboard on wlroots compositors: one key for every keysym
// the handheld's virtual keys name, with the shifted symbol of a US keyboard on its second
// level, and the modifier keys acting as modifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
};

WlrootsKeymap BuildWlrootsKeymap();

}  // namespace tavrix::platform
