#include "alt_key_hold.h"

#include <utility>

#include "qt_key_codes.h"

namespace tavrix::client {

std::vector<VirtualKey> AltKeyHold::KeyPress(int qtKey, Qt::KeyboardModifiers modifiers,
                                             bool autoRepeat) {
    if (qtKey == Qt::Key_Alt) {
        // A repeat is no new press: an Alt already used for a shortcut stays used.
        if (!autoRepeat) {
            held_ = true;
        }
        return {};
    }
    std::vector<VirtualKey> keys = KeyDownsForQtKey(qtKey, modifiers);
    // The Alt of a shortcut is never forwarded; with any other key it goes first.
    const bool shortcut = FindHandheldShortcut(qtKey, modifiers) != nullptr;
    if (std::exchange(held_, false) && !shortcut) {
        keys.insert(keys.begin(), VK_MENU);
    }
    return keys;
}

std::vector<VirtualKey> AltKeyHold::KeyRelease(int qtKey, bool autoRepeat) {
    if (qtKey != Qt::Key_Alt || autoRepeat || !std::exchange(held_, false)) {
        return {};
    }
    return {VK_MENU};
}

}  // namespace tavrix::client
