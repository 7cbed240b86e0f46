#include "wlroots_spare_keys.h"

#include <algorithm>

namespace tavrix::platform {

WlrootsSpareKeys::WlrootsSpareKeys(std::size_t count) : keysyms_(count, 0), held_(count, false) {}

std::optional<std::size_t> WlrootsSpareKeys::Find(std::uint32_t keysym) const {
    const auto found = std::find(keysyms_.begin(), keysyms_.end(), keysym);
    if (keysym == 0 || found == keysyms_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - keysyms_.begin());
}

std::optional<std::size_t> WlrootsSpareKeys::Give(std::uint32_t keysym, bool& changed) {
    changed = false;
    if (const auto key = Find(keysym)) {
        return key;
    }
    std::optional<std::size_t> key;
    if (const auto free = std::find(keysyms_.begin(), keysyms_.end(), 0u); free != keysyms_.end()) {
        key = static_cast<std::size_t>(free - keysyms_.begin());
    } else {
        const auto oldest = std::find_if(given_.begin(), given_.end(),
                                         [&](std::size_t given) { return !held_[given]; });
        if (oldest == given_.end()) {
            return std::nullopt;
        }
        key = *oldest;
        given_.erase(oldest);
    }
    keysyms_[*key] = keysym;
    given_.push_back(*key);
    changed = true;
    return key;
}

void WlrootsSpareKeys::SetHeld(std::size_t key, bool held) {
    held_[key] = held;
}

void WlrootsSpareKeys::Forget(std::size_t key) {
    keysyms_[key] = 0;
    held_[key] = false;
    given_.erase(std::remove(given_.begin(), given_.end(), key), given_.end());
}

}  // namespace tavrix::platform
