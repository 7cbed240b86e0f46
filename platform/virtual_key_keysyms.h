// The X keysym of each virtual-key code the handheld sends.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// The keysym of the unshifted key, or 0 for a code that names no key.
unsigned long KeysymForVirtualKey(std::uint8_t virtualKey);

}  // namespace tavrix::platform
