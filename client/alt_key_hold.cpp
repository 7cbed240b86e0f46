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
    if (FindHandheldShortcut(qtKey, modifiers)) {
        held_ = false;  // this Alt belongs to the shortcut and is never forwarded
        return KeyDownsForQtKey(qtKey, modifiers);
    }
    std::vector<VirtualKey> keys = KeyDownsForQtKey(qtKey, modifiers);
    if (std::exchange(held_, false)) {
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
