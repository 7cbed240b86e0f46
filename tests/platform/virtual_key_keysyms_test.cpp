#include "virtual_key_keysyms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "virtual_keys.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {
namespace {

std::string KeysymName(std::uint8_t virtualKey) {
    const char* name = XKeysymToString(KeysymForVirtualKey(virtualKey));
    return name != nullptr ? name : "";
}

TEST(VirtualKeyKeysymsTest, EveryKeyOfTheSharedSetHasItsKeysym) {
    struct Case {
        std::uint8_t virtualKey;
        const char* keysym;
    };
    const Case cases[] = {
        {VK_BACK, "BackSpace"},
        {VK_TAB, "Tab"},
        {VK_RETURN, "Return"},
        {VK_SHIFT, "Shift_L"},
        {VK_CONTROL, "Control_L"},
        {VK_MENU, "Alt_L"},
        {VK_CAPITAL, "Caps_Lock"},
        {VK_ESCAPE, "Escape"},
        {VK_SPACE, "space"},
        {VK_PRIOR, "Prior"},
        {VK_NEXT, "Next"},
        {VK_END, "End"},
        {VK_HOME, "Home"},
        {VK_LEFT, "Left"},
        {VK_UP, "Up"},
        {VK_RIGHT, "Right"},
        {VK_DOWN, "Down"},
        {VK_INSERT, "Insert"},
        {VK_DELETE, "Delete"},
        {VK_0, "0"},
        {VK_0 + 9, "9"},
        {VK_A, "a"},
        {VK_A + 25, "z"},
        {VK_LWIN, "Super_L"},
        {VK_RWIN, "Super_R"},
        {VK_APPS, "Menu"},
        {VK_NUMPAD0, "KP_0"},
        {VK_NUMPAD0 + 9, "KP_9"},
        {VK_MULTIPLY, "KP_Multiply"},
        {VK_ADD, "KP_Add"},
        {VK_SEPARATOR, "KP_Separator"},
        {VK_SUBTRACT, "KP_Subtract"},
        {VK_DECIMAL, "KP_Decimal"},
        {VK_DIVIDE, "KP_Divide"},
        {VK_F1, "F1"},
        {VK_F21, "F21"},
        {VK_F23, "F23"},
        {VK_F24, "F24"},
        {VK_OEM_1, "semicolon"},
        {VK_OEM_PLUS, "equal"},
        {VK_OEM_COMMA, "comma"},
        {VK_OEM_MINUS, "minus"},
        {VK_OEM_PERIOD, "period"},
        {VK_OEM_2, "slash"},
        {VK_OEM_3, "grave"},
        {VK_OEM_4, "bracketleft"},
        {VK_OEM_5, "backslash"},
        {VK_OEM_6, "bracketright"},
        {VK_OEM_7, "apostrophe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeysymName(c.virtualKey), c.keysym) << "code " << int{c.virtualKey};
    }
}

TEST(VirtualKeyKeysymsTest, CodesOutsideTheSetHaveNoneAndNoTwoShareOne) {
    for (const int code : {0x00, 0x07, 0x3A, 0x40, 0x5E, 0x88, 0xB9, 0xDF, 0xFF}) {
        EXPECT_EQ(KeysymForVirtualKey(static_cast<std::uint8_t>(code)), 0u) << "code " << code;
    }
    std::set<unsigned long> seen;
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        const unsigned long keysym = KeysymForVirtualKey(static_cast<std::uint8_t>(code));
        if (keysym != 0) {
            ++named;
            EXPECT_TRUE(seen.insert(keysym).second) << "code " << code;
        }
    }
    // Back, Tab, Return, Shift, Control, Alt, Caps Lock, Escape and Space; Page Up, Page Down,
    // End and Home; four arrows; Insert and Delete; ten digits; 26 letters; both Windows keys
    // and Menu; the numeric pad's 16 keys; 24 function keys; 11 punctuation keys.
    EXPECT_EQ(named, 9 + 4 + 4 + 2 + 10 + 26 + 3 + 16 + 24 + 11);
}

}  // namespace
}  // namespace tavrix::platform
