#include "wlroots_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "virtual_key_keysyms.h"

namespace tavrix::platform {

namespace {

constexpr std::uint32_t kFirstKeycode = 9;
// The highest key code X clients (through Xwayland) can take.
constexpr std::uint32_t kLastKeycode = 255;

// The shifted symbols of a US keyboard's digit and punctuation keys; a letter's is its capital.
struct ShiftedSymbol {
    xkb_keysym_t plain;
    xkb_keysym_t shifted;
};
constexpr ShiftedSymbol kShiftedSymbols[] = {
    {XKB_KEY_1, XKB_KEY_exclam},
    {XKB_KEY_2, XKB_KEY_at},
    {XKB_KEY_3, XKB_KEY_numbersign},
    {XKB_KEY_4, XKB_KEY_dollar},
    {XKB_KEY_5, XKB_KEY_percent},
    {XKB_KEY_6, XKB_KEY_asciicircum},
    {XKB_KEY_7, XKB_KEY_ampersand},
    {XKB_KEY_8, XKB_KEY_asterisk},
    {XKB_KEY_9, XKB_KEY_parenleft},
    {XKB_KEY_0, XKB_KEY_parenright},
    {XKB_KEY_semicolon, XKB_KEY_colon},
    {XKB_KEY_equal, XKB_KEY_plus},
    {XKB_KEY_comma, XKB_KEY_less},
    {XKB_KEY_minus, XKB_KEY_underscore},
    {XKB_KEY_period, XKB_KEY_greater},
    {XKB_KEY_slash, XKB_KEY_question},
    {XKB_KEY_grave, XKB_KEY_asciitilde},
    {XKB_KEY_bracketleft, XKB_KEY_braceleft},
    {XKB_KEY_backslash, XKB_KEY_bar},
    {XKB_KEY_bracketright, XKB_KEY_braceright},
    {XKB_KEY_apostrophe, XKB_KEY_quotedbl},
};

// The real modifier each modifier key sets while held (Caps Lock: while locked).
struct ModifierKey {
    xkb_keysym_t keysym;
    const char* modifier;
};
constexpr ModifierKey kModifierKeys[] = {
    {XKB_KEY_Shift_L, "Shift"},  {XKB_KEY_Control_L, "Control"}, {XKB_KEY_Alt_L, "Mod1"},
    {XKB_KEY_Caps_Lock, "Lock"}, {XKB_KEY_Super_L, "Mod4"},      {XKB_KEY_Super_R, "Mod4"},
};

xkb_keysym_t ShiftedOf(xkb_keysym_t plain) {
    for (const ShiftedSymbol& symbol : kShiftedSymbols) {
        if (symbol.plain == plain) {
            return symbol.shifted;
        }
    }
    return xkb_keysym_to_upper(plain);
}

std::string NameOf(xkb_keysym_t keysym) {
    char name[64];
    xkb_keysym_get_name(keysym, name, sizeof name);
    return name;
}

// The keymap in the xkb text format, before compiling: the virtual keys' keysyms with their key
// codes, and the spare keys' from the first code after them.
std::string Source(const std::map<xkb_keysym_t, std::uint32_t>& keycodeOf,
                   const std::vector<std::uint32_t>& spareKeysyms, std::size_t spareKeys) {
    std::ostringstream keycodes;
    std::ostringstream symbols;
    const auto firstSpare = static_cast<std::uint32_t>(kFirstKeycode + keycodeOf.size());
    for (std::uint32_t keycode = firstSpare; keycode < firstSpare + spareKeys; ++keycode) {
        keycodes << "    <K" << keycode << "> = " << keycode << ";\n";
        if (const std::size_t spare = keycode - firstSpare;
            spare < spareKeysyms.size() && spareKeysyms[spare] != 0) {
            symbols << "    key <K" << keycode << "> { [ " << NameOf(spareKeysyms[spare])
                    << " ] };\n";
        }
    }
    for (const auto& [keysym, keycode] : keycodeOf) {
        keycodes << "    <K" << keycode << "> = " << keycode << ";\n";
        symbols << "    key <K" << keycode << "> { [ " << NameOf(keysym);
        if (const xkb_keysym_t shifted = ShiftedOf(keysym); shifted != keysym) {
            symbols << ", " << NameOf(shifted);
        }
        symbols << " ] };\n";
        for (const ModifierKey& modifierKey : kModifierKeys) {
            if (modifierKey.keysym == keysym) {
                symbols << "    modifier_map " << modifierKey.modifier << " { <K" << keycode
                        << "> };\n";
            }
        }
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes \"tavrix\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes.str() +
           "  };\n"
           "  xkb_types \"tavrix\" { include \"complete\" };\n"
           "  xkb_compatibility \"tavrix\" { include \"complete\" };\n"
           "  xkb_symbols \"tavrix\" {\n" +
           symbols.str() + "  };\n};\n";
}

}  // namespace

WlrootsKeymap BuildWlrootsKeymap(const std::vector<std::uint32_t>& spareKeysyms) {
    WlrootsKeymap keymap;
    std::map<xkb_keysym_t, std::uint32_t> keycodeOf;
    for (std::size_t virtualKey = 0; virtualKey < keymap.keyOf.size(); ++virtualKey) {
        const auto keysym =
            static_cast<xkb_keysym_t>(KeysymForVirtualKey(static_cast<std::uint8_t>(virtualKey)));
        if (keysym == 0) {
            continue;
        }
        const auto next = static_cast<std::uint32_t>(kFirstKeycode + keycodeOf.size());
        const std::uint32_t keycode = keycodeOf.emplace(keysym, next).first->second;
        keymap.keyOf[virtualKey] = keycode - kEvdevOffset;
    }
    for (auto keycode = static_cast<std::uint32_t>(kFirstKeycode + keycodeOf.size());
         keycode <= kLastKeycode; ++keycode) {
        keymap.spareKeys.push_back(keycode - kEvdevOffset);
    }
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    if (!context) {
        return keymap;
    }
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compiled(
        xkb_keymap_new_from_string(context.get(),
                                   Source(keycodeOf, spareKeysyms, keymap.spareKeys.size()).c_str(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!compiled) {
        return keymap;
    }
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(compiled.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
    if (text) {
        keymap.text = text.get();
    }
    return keymap;
}

}  // namespace tavrix::platform
