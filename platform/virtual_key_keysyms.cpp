#include "virtual_key_keysyms.h"

#include <array>

#include "virtual_keys.h"

// X11 last: its macros break headers included after it.
#include <X11/keysym.h>

namespace tavrix::platform {

namespace {

// `count` consecutive codes from `first` name consecutive keysyms from `keysym`.
struct KeyRun {
    VirtualKey first;
    int count;
    unsigned long keysym;
};

// Keys of a US keyboard; the letters and the punctuation keys give their unshifted symbols,
// since shift travels as a key of its own.
constexpr std::array kKeyRuns = {
    KeyRun{VK_BACK, 1, XK_BackSpace},
    KeyRun{VK_TAB, 1, XK_Tab},
    KeyRun{VK_RETURN, 1, XK_Return},
    KeyRun{VK_SHIFT, 1, XK_Shift_L},
    KeyRun{VK_CONTROL, 1, XK_Control_L},
    KeyRun{VK_MENU, 1, XK_Alt_L},
    KeyRun{VK_CAPITAL, 1, XK_Caps_Lock},
    KeyRun{VK_ESCAPE, 1, XK_Escape},
    KeyRun{VK_SPACE, 1, XK_space},
    KeyRun{VK_PRIOR, 1, XK_Prior},
    KeyRun{VK_NEXT, 1, XK_Next},
    KeyRun{VK_END, 1, XK_End},
    KeyRun{VK_HOME, 1, XK_Home},
    KeyRun{VK_LEFT, 1, XK_Left},
    KeyRun{VK_UP, 1, XK_Up},
    KeyRun{VK_RIGHT, 1, XK_Right},
    KeyRun{VK_DOWN, 1, XK_Down},
    KeyRun{VK_INSERT, 1, XK_Insert},
    KeyRun{VK_DELETE, 1, XK_Delete},
    KeyRun{VK_0, 10, XK_0},
    KeyRun{VK_A, 26, XK_a},
    KeyRun{VK_LWIN, 1, XK_Super_L},
    KeyRun{VK_RWIN, 1, XK_Super_R},
    KeyRun{VK_APPS, 1, XK_Menu},
    KeyRun{VK_NUMPAD0, 10, XK_KP_0},
    KeyRun{VK_MULTIPLY, 1, XK_KP_Multiply},
    KeyRun{VK_ADD, 1, XK_KP_Add},
    KeyRun{VK_SEPARATOR, 1, XK_KP_Separator},
    KeyRun{VK_SUBTRACT, 1, XK_KP_Subtract},
    KeyRun{VK_DECIMAL, 1, XK_KP_Decimal},
    KeyRun{VK_DIVIDE, 1, XK_KP_Divide},
    KeyRun{VK_F1, 24, XK_F1},
    KeyRun{VK_OEM_1, 1, XK_semicolon},
    KeyRun{VK_OEM_PLUS, 1, XK_equal},
    KeyRun{VK_OEM_COMMA, 1, XK_comma},
    KeyRun{VK_OEM_MINUS, 1, XK_minus},
    KeyRun{VK_OEM_PERIOD, 1, XK_period},
    KeyRun{VK_OEM_2, 1, XK_slash},
    KeyRun{VK_OEM_3, 1, XK_grave},
    KeyRun{VK_OEM_4, 1, XK_bracketleft},
    KeyRun{VK_OEM_5, 1, XK_backslash},
    KeyRun{VK_OEM_6, 1, XK_bracketright},
    KeyRun{VK_OEM_7, 1, XK_apostrophe},
};

}  // namespace

unsigned long KeysymForVirtualKey(std::uint8_t virtualKey) {
    for (const KeyRun& run : kKeyRuns) {
        const int offset = virtualKey - run.first;
        if (offset >= 0 && offset < run.count) {
            return run.keysym + static_cast<unsigned long>(offset);
        }
    }
    return 0;
}

}  // namespace tavrix::platform
