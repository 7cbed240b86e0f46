#include "qt_key_codes.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tavrix::client {

namespace {

constexpr QtKeyRange kQtKeyTable[] = {
    {Qt::Key_A, Qt::Key_Z, VK_A, false},
    {Qt::Key_0, Qt::Key_9, VK_0, false},
    {Qt::Key_F1, Qt::Key_F24, VK_F1, false},
    // Left, Up, Right, Down in both.
    {Qt::Key_Left, Qt::Key_Down, VK_LEFT, false},
    {Qt::Key_Return, Qt::Key_Return, VK_RETURN, false},
    {Qt::Key_Enter, Qt::Key_Enter, VK_RETURN, false},
    {Qt::Key_Escape, Qt::Key_Escape, VK_ESCAPE, false},
    {Qt::Key_Tab, Qt::Key_Tab, VK_TAB, false},
    {Qt::Key_Backtab, Qt::Key_Backtab, VK_TAB, false},  // Shift+Tab
    {Qt::Key_Backspace, Qt::Key_Backspace, VK_BACK, false},
    {Qt::Key_Space, Qt::Key_Space, VK_SPACE, false},
    {Qt::Key_Insert, Qt::Key_Insert, VK_INSERT, false},
    {Qt::Key_Delete, Qt::Key_Delete, VK_DELETE, false},
    {Qt::Key_Home, Qt::Key_Home, VK_HOME, false},
    {Qt::Key_End, Qt::Key_End, VK_END, false},
    {Qt::Key_PageUp, Qt::Key_PageUp, VK_PRIOR, false},
    {Qt::Key_PageDown, Qt::Key_PageDown, VK_NEXT, false},
    {Qt::Key_Shift, Qt::Key_Shift, VK_SHIFT, false},
    {Qt::Key_Control, Qt::Key_Control, VK_CONTROL, false},
    {Qt::Key_Alt, Qt::Key_Alt, VK_MENU, false},
    {Qt::Key_Meta, Qt::Key_Meta, VK_LWIN, false},
    {Qt::Key_Super_L, Qt::Key_Super_L, VK_LWIN, false},
    {Qt::Key_Super_R, Qt::Key_Super_R, VK_RWIN, false},
    {Qt::Key_Menu, Qt::Key_Menu, VK_APPS, false},
    {Qt::Key_CapsLock, Qt::Key_CapsLock, VK_CAPITAL, false},
    // US punctuation: Qt names the character, so the shifted key has a name of its own.
    {Qt::Key_Semicolon, Qt::Key_Semicolon, VK_OEM_1, false},
    {Qt::Key_Colon, Qt::Key_Colon, VK_OEM_1, false},
    {Qt::Key_Equal, Qt::Key_Equal, VK_OEM_PLUS, false},
    {Qt::Key_Plus, Qt::Key_Plus, VK_OEM_PLUS, false},
    {Qt::Key_Comma, Qt::Key_Comma, VK_OEM_COMMA, false},
    {Qt::Key_Less, Qt::Key_Less, VK_OEM_COMMA, false},
    {Qt::Key_Minus, Qt::Key_Minus, VK_OEM_MINUS, false},
    {Qt::Key_Underscore, Qt::Key_Underscore, VK_OEM_MINUS, false},
    {Qt::Key_Period, Qt::Key_Period, VK_OEM_PERIOD, false},
    {Qt::Key_Greater, Qt::Key_Greater, VK_OEM_PERIOD, false},
    {Qt::Key_Slash, Qt::Key_Slash, VK_OEM_2, false},
    {Qt::Key_Question, Qt::Key_Question, VK_OEM_2, false},
    {Qt::Key_QuoteLeft, Qt::Key_QuoteLeft, VK_OEM_3, false},
    {Qt::Key_AsciiTilde, Qt::Key_AsciiTilde, VK_OEM_3, false},
    {Qt::Key_BracketLeft, Qt::Key_BracketLeft, VK_OEM_4, false},
    {Qt::Key_BraceLeft, Qt::Key_BraceLeft, VK_OEM_4, false},
    {Qt::Key_Backslash, Qt::Key_Backslash, VK_OEM_5, false},
    {Qt::Key_Bar, Qt::Key_Bar, VK_OEM_5, false},
    {Qt::Key_BracketRight, Qt::Key_BracketRight, VK_OEM_6, false},
    {Qt::Key_BraceRight, Qt::Key_BraceRight, VK_OEM_6, false},
    {Qt::Key_Apostrophe, Qt::Key_Apostrophe, VK_OEM_7, false},
    {Qt::Key_QuoteDbl, Qt::Key_QuoteDbl, VK_OEM_7, false},
    // The shifted digits of a US keyboard.
    {Qt::Key_ParenRight, Qt::Key_ParenRight, VK_0, false},
    {Qt::Key_Exclam, Qt::Key_Exclam, VK_0 + 1, false},
    {Qt::Key_At, Qt::Key_At, VK_0 + 2, false},
    {Qt::Key_NumberSign, Qt::Key_NumberSign, VK_0 + 3, false},
    {Qt::Key_Dollar, Qt::Key_Dollar, VK_0 + 4, false},
    {Qt::Key_Percent, Qt::Key_Percent, VK_0 + 5, false},
    {Qt::Key_AsciiCircum, Qt::Key_AsciiCircum, VK_0 + 6, false},
    {Qt::Key_Ampersand, Qt::Key_Ampersand, VK_0 + 7, false},
    {Qt::Key_Asterisk, Qt::Key_Asterisk, VK_0 + 8, false},
    {Qt::Key_ParenLeft, Qt::Key_ParenLeft, VK_0 + 9, false},
    // The numeric pad's digits and operators; its Enter and, without Num Lock, its arrows and
    // editing keys are those of the main rows.
    {Qt::Key_0, Qt::Key_9, VK_NUMPAD0, true},
    {Qt::Key_Asterisk, Qt::Key_Asterisk, VK_MULTIPLY, true},
    {Qt::Key_Plus, Qt::Key_Plus, VK_ADD, true},
    {Qt::Key_Comma, Qt::Key_Comma, VK_SEPARATOR, true},
    {Qt::Key_Minus, Qt::Key_Minus, VK_SUBTRACT, true},
    {Qt::Key_Period, Qt::Key_Period, VK_DECIMAL, true},
    {Qt::Key_Slash, Qt::Key_Slash, VK_DIVIDE, true},
};

// Alt + arrow is the direction pad (the arrow, then VK_F21); Alt + Return or Enter is the action
// button (VK_F23, then VK_RETURN).
constexpr HandheldShortcut kHandheldShortcuts[] = {
    {Qt::Key_Left, {VK_LEFT, VK_F21}},     {Qt::Key_Up, {VK_UP, VK_F21}},
    {Qt::Key_Right, {VK_RIGHT, VK_F21}},   {Qt::Key_Down, {VK_DOWN, VK_F21}},
    {Qt::Key_Return, {VK_F23, VK_RETURN}}, {Qt::Key_Enter, {VK_F23, VK_RETURN}},
};

// What the keys of a US keyboard type, unshifted and shifted, for runs of consecutive keys.
struct UsCharacters {
    VirtualKey firstKey;
    std::u32string_view unshifted;
    std::u32string_view shifted;
};

constexpr UsCharacters kUsCharacters[] = {
    {VK_A, U"abcdefghijklmnopqrstuvwxyz", U"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {VK_0, U"0123456789", U")!@#$%^&*("},
    {VK_SPACE, U" ", U" "},
    {VK_NUMPAD0, U"0123456789*+,-./", U"0123456789*+,-./"},
    {VK_OEM_1, U";=,-./`", U":+<_>?~"},
    {VK_OEM_4, U"[\\]'", U"{|}\""},
};

std::optional<VirtualKey> FindVirtualKey(int qtKey, bool keypad) {
    const auto row =
        std::find_if(std::begin(kQtKeyTable), std::end(kQtKeyTable), [&](const QtKeyRange& range) {
            return range.keypad == keypad && qtKey >= range.firstQtKey && qtKey <= range.lastQtKey;
        });
    if (row == std::end(kQtKeyTable)) {
        return std::nullopt;
    }
    return static_cast<VirtualKey>(row->firstVirtualKey + (qtKey - row->firstQtKey));
}

}  // namespace

std::span<const QtKeyRange> QtKeyTable() {
    return kQtKeyTable;
}

std::span<const HandheldShortcut> HandheldShortcuts() {
    return kHandheldShortcuts;
}

const HandheldShortcut* FindHandheldShortcut(int qtKey, Qt::KeyboardModifiers modifiers) {
    if ((modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::AltModifier) {
        return nullptr;
    }
    const auto shortcut =
        std::find_if(std::begin(kHandheldShortcuts), std::end(kHandheldShortcuts),
                     [&](const HandheldShortcut& candidate) { return candidate.qtKey == qtKey; });
    return shortcut == std::end(kHandheldShortcuts) ? nullptr : shortcut;
}

std::vector<VirtualKey> KeyDownsForQtKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (const HandheldShortcut* shortcut = FindHandheldShortcut(qtKey, modifiers)) {
        return {std::begin(shortcut->keyDowns), std::end(shortcut->keyDowns)};
    }
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    std::optional<VirtualKey> key = keypad ? FindVirtualKey(qtKey, true) : std::nullopt;
    if (!key) {
        key = FindVirtualKey(qtKey, false);
    }
    return key ? std::vector<VirtualKey>{*key} : std::vector<VirtualKey>{};
}

char32_t UsKeyCharacter(VirtualKey key, bool shift) {
    for (const UsCharacters& run : kUsCharacters) {
        const std::u32string_view characters = shift ? run.shifted : run.unshifted;
        if (key >= run.firstKey && key - run.firstKey < static_cast<int>(characters.size())) {
            return characters[static_cast<std::size_t>(key - run.firstKey)];
        }
    }
    return 0;
}

}  // namespace tavrix::client
