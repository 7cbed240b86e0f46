#pragma once

// Key codes as they travel in KeyInput and as the client's key hook records them. They are the
// handheld's own virtual-key numbers; both programs translate their toolkit's keys to and from
// these, so the set below is the one both sides agree on.

#include <cstdint>

namespace tavrix {

using VirtualKey = std::uint8_t;

inline constexpr VirtualKey VK_BACK = 0x08;
inline constexpr VirtualKey VK_TAB = 0x09;
inline constexpr VirtualKey VK_RETURN = 0x0D;
inline constexpr VirtualKey VK_SHIFT = 0x10;
inline constexpr VirtualKey VK_CONTROL = 0x11;
inline constexpr VirtualKey VK_MENU = 0x12;  // Alt
inline constexpr VirtualKey VK_CAPITAL = 0x14;
inline constexpr VirtualKey VK_ESCAPE = 0x1B;
inline constexpr VirtualKey VK_SPACE = 0x20;
inline constexpr VirtualKey VK_PRIOR = 0x21;  // Page Up
inline constexpr VirtualKey VK_NEXT = 0x22;   // Page Down
inline constexpr VirtualKey VK_END = 0x23;
inline constexpr VirtualKey VK_HOME = 0x24;
inline constexpr VirtualKey VK_LEFT = 0x25;
inline constexpr VirtualKey VK_UP = 0x26;
inline constexpr VirtualKey VK_RIGHT = 0x27;
inline constexpr VirtualKey VK_DOWN = 0x28;
inline constexpr VirtualKey VK_INSERT = 0x2D;
inline constexpr VirtualKey VK_DELETE = 0x2E;
inline constexpr VirtualKey VK_0 = 0x30;  // '0' … '9' follow in order
inline constexpr VirtualKey VK_A = 0x41;  // 'A' … 'Z' follow in order
inline constexpr VirtualKey VK_LWIN = 0x5B;
inline constexpr VirtualKey VK_RWIN = 0x5C;
inline constexpr VirtualKey VK_APPS = 0x5D;     // Menu key
inline constexpr VirtualKey VK_NUMPAD0 = 0x60;  // keypad 0 … 9 follow in order
inline constexpr VirtualKey VK_MULTIPLY = 0x6A;
inline constexpr VirtualKey VK_ADD = 0x6B;
inline constexpr VirtualKey VK_SEPARATOR = 0x6C;
inline constexpr VirtualKey VK_SUBTRACT = 0x6D;
inline constexpr VirtualKey VK_DECIMAL = 0x6E;
inline constexpr VirtualKey VK_DIVIDE = 0x6F;
inline constexpr VirtualKey VK_F1 = 0x70;  // F1 … F24 follow in order
inline constexpr VirtualKey VK_F21 = 0x84;
inline constexpr VirtualKey VK_F23 = 0x86;
inline constexpr VirtualKey VK_F24 = 0x87;
// The punctuation keys of a US keyboard.
inline constexpr VirtualKey VK_OEM_1 = 0xBA;       // ; :
inline constexpr VirtualKey VK_OEM_PLUS = 0xBB;    // = +
inline constexpr VirtualKey VK_OEM_COMMA = 0xBC;   // , <
inline constexpr VirtualKey VK_OEM_MINUS = 0xBD;   // - _
inline constexpr VirtualKey VK_OEM_PERIOD = 0xBE;  // . >
inline constexpr VirtualKey VK_OEM_2 = 0xBF;       // / ?
inline constexpr VirtualKey VK_OEM_3 = 0xC0;       // ` ~
inline constexpr VirtualKey VK_OEM_4 = 0xDB;       // [ {
inline constexpr VirtualKey VK_OEM_5 = 0xDC;       // \ |
inline constexpr VirtualKey VK_OEM_6 = 0xDD;       // ] }
inline constexpr VirtualKey VK_OEM_7 = 0xDE;       // ' "

}  // namespace tavrix
