// Alt on a PC keyboard is a key of the remote desktop and also the first half of the shortcuts
// for the handheld's buttons (Alt + arrow: the direction pad; Alt + Return: the action button).
// Its key-down is held back until its use is known: used for a shortcut it stays with this
// client, since in many programs an Alt tap opens or focuses the menu bar, so that every scroll
// would change what the desktop shows; held with any other key, or pressed and released alone,
// it reaches the desktop as any key does.
#pragma once

#include <Qt>

#include <vector>

#include "virtual_keys.h"

namespace tavrix::client {

class AltKeyHold {
public:
    // The key-downs one key press (auto-repeats included) gives the key hook, in order; Alt's
    // own comes first when this key lets it through.
    std::vector<VirtualKey> KeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    // The key-downs one key release gives: Alt's own, when Alt was pressed and released alone.
    std::vector<VirtualKey> KeyRelease(int qtKey, bool autoRepeat);

private:
    bool held_ = false;  // Alt is down and its key-down is held back
};

}  // namespace tavrix::client
