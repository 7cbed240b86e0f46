// Qt's keys as the virtual keys that the key hook records and the server injects, and the PC
// keyboard's stand-ins for the handheld's direction pad and action button.
#pragma once

#include <Qt>

#include <span>
#include <vector>

#include "virtual_keys.h"

namespace tavrix::client {

// Consecutive Qt keys that map onto consecutive virtual keys; a single key is a range of one.
// A keypad row applies only to keys of the numeric pad, where it wins over the other rows.
struct QtKeyRange {
    int firstQtKey;
    int lastQtKey;
    VirtualKey firstVirtualKey;
    bool keypad;
};

// A key pressed with Alt alone that gives the key-downs of one of the handheld's buttons.
struct HandheldShortcut {
    int qtKey;
    VirtualKey keyDowns[2];
};

std::span<const QtKeyRange> QtKeyTable();
std::span<const HandheldShortcut> HandheldShortcuts();

// The handheld button a key press stands for (the key with Alt alone), or none.
const HandheldShortcut* FindHandheldShortcut(int qtKey, Qt::KeyboardModifiers modifiers);

// The key-downs one key press gives the key hook, in order: none for a key without a virtual
// key, two for a handheld shortcut, else one.
std::vector<VirtualKey> KeyDownsForQtKey(int qtKey, Qt::KeyboardModifiers modifiers);

// The character a key of a US keyboard types, with Shift held or not; 0 for a key that types
// none (Return, the arrows, the function keys, ...).
char32_t UsKeyCharacter(VirtualKey key, bool shift);

}  // namespace tavrix::client
