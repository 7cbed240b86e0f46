// The keysyms of the spare keys of the server's virtual keyboard on wlroots compositors: a keysym
// the virtual keys do not type takes a spare key of its own, a free one while there is one, else
// the one given longest ago that is not held down. The keymap is built anew from these keysyms
// each time they change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tavrix::platform {

class WlrootsSpareKeys {
public:
    explicit WlrootsSpareKeys(std::size_t count);

    // The spare key (its index) that types keysym, given to it here where none does; changed
    // tells whether that changed the keysyms. None while every spare key is held down.
    std::optional<std::size_t> Give(std::uint32_t keysym, bool& changed);
    // The spare key that types keysym, if one does.
    std::optional<std::size_t> Find(std::uint32_t keysym) const;
    // A held key is not given to another keysym, so that its release finds what it typed.
    void SetHeld(std::size_t key, bool held);
    // The key types nothing from now on (its keysym could not be typed).
    void Forget(std::size_t key);

    // The keysym of each spare key; 0 where it types none.
    const std::vector<std::uint32_t>& Keysyms() const { return keysyms_; }

private:
    std::vector<std::uint32_t> keysyms_;
    std::vector<bool> held_;
    // The keys that type a keysym, the one given longest ago first.
    std::deque<std::size_t> given_;
};

}  // namespace tavrix::platform
