// Text that no US virtual key types (a character of another keyboard, or what an input method
// commits) sent as keysyms, one press and release per character, to a server whose grant names
// keysyms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "server_link.h"
#include "virtual_keys.h"

namespace tavrix::client {

// Sends each character of text as PTYPE_KEYSYMINPUT, press and release, when link is connected
// under a grant that names keysyms. Control characters and what is no Unicode character
// (surrogates, code points above 0x10FFFF) type nothing and are left out.
void SendTextAsKeysyms(ServerLink& link, std::u32string_view text);

// The link takes keysyms: connected under a grant that names them.
bool TakesKeysyms(const ServerLink& link);

// Whether the key-downs of one key press (KeyDownsForQtKey) type its text as a US keyboard
// would, with Shift held or not: true where the text types nothing (a key such as Return, or
// none at all), for a handheld shortcut, and for a single key whose US character is the text;
// false where the text has to go as keysyms (a key without a virtual key, or one that another
// layout gives another character, such as AltGr's "@").
bool UsKeysTypeText(std::span<const VirtualKey> keys, std::u32string_view text, bool shift);

}  // namespace tavrix::client
