#include "wlroots_keymap.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <vector>

#include "virtual_key_keysyms.h"
#include "virtual_keys.h"

namespace tavrix::platform {
namespace {

// The keymap as the compositor reads it back.
class WlrootsKeymapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(keymap.text.empty());
        ASSERT_TRUE(context);
        compiled.reset(xkb_keymap_new_from_string(context.get(), keymap.text.c_str(),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
        ASSERT_TRUE(compiled);
    }

    // The symbol of the key on a level (0: unshifted, 1: shifted); 0 where it has none.
    xkb_keysym_t Symbol(std::uint32_t key, xkb_level_index_t level) const {
        const xkb_keysym_t* symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(compiled.get(), key + kEvdevOffset, 0,
                                                           level, &symbols);
        return count == 1 ? symbols[0] : 0;
    }

    const WlrootsKeymap keymap = BuildWlrootsKeymap();
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compiled{nullptr, xkb_keymap_unref};
};

TEST_F(WlrootsKeymapTest, EveryKeysymTheServerTypesHasAKeyOfItsOwn) {
    std::set<std::uint32_t> keys;
    std::set<unsigned long> keysyms;
    for (int virtualKey = 0; virtualKey < 256; ++virtualKey) {
        const unsigned long keysym = KeysymForVirtualKey(static_cast<std::uint8_t>(virtualKey));
        const std::uint32_t key = keymap.keyOf[static_cast<std::size_t>(virtualKey)];
        SCOPED_TRACE(virtualKey);
        if (keysym == 0) {
            EXPECT_EQ(key, 0u);
            continue;
        }
        ASSERT_NE(key, 0u);
        EXPECT_EQ(Symbol(key, 0), keysym);
        keys.insert(key);
        keysyms.insert(keysym);
    }
    // One key per keysym: no two keysyms share a key.
    EXPECT_EQ(keys.size(), keysyms.size());
}

TEST_F(WlrootsKeymapTest, ShiftGivesTheSymbolsOfAUsKeyboardAndModifierKeysModify) {
    const struct {
        VirtualKey virtualKey;
        xkb_keysym_t shifted;
    } cases[] = {
        {VK_A, XKB_KEY_A},
        {static_cast<VirtualKey>(VK_0 + 2), XKB_KEY_at},
        {VK_OEM_1, XKB_KEY_colon},
        {VK_F1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.virtualKey);
        EXPECT_EQ(Symbol(keymap.keyOf[c.virtualKey], 1), c.shifted);
    }
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_state_new(compiled.get()), xkb_state_unref);
    xkb_state_update_key(state.get(), keymap.keyOf[VK_SHIFT] + kEvdevOffset, XKB_KEY_DOWN);
    xkb_state_update_key(state.get(), keymap.keyOf[VK_CONTROL] + kEvdevOffset, XKB_KEY_DOWN);
    EXPECT_EQ(
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_DEPRESSED), 1);
    EXPECT_EQ(
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_DEPRESSED), 1);
    EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), keymap.keyOf[VK_A] + kEvdevOffset), XKB_KEY_A);
}

TEST_F(WlrootsKeymapTest, SpareKeysTypeTheirKeysymsOnTheirOnlyLevel) {
    // The keys left over after the virtual keys' are spare, up to the last code X clients take.
    ASSERT_FALSE(keymap.spareKeys.empty());
    const std::set<std::uint32_t> virtualKeys(keymap.keyOf.begin(), keymap.keyOf.end());
    for (const std::uint32_t key : keymap.spareKeys) {
        EXPECT_EQ(virtualKeys.count(key), 0u) << key;
        EXPECT_EQ(Symbol(key, 0), 0u) << key;
    }
    EXPECT_EQ(keymap.spareKeys.back() + kEvdevOffset, 255u);
    // Lower case, upper case, Unicode beyond Latin-1; an empty key between; more than there are
    // spare keys.
    std::vector<std::uint32_t> spares = {0xE9, 0xC9, 0, 0x1004F60, 0x100041F};
    spares.resize(keymap.spareKeys.size() + 1, 0x10020AC);
    const WlrootsKeymap withSpares = BuildWlrootsKeymap(spares);
    ASSERT_FALSE(withSpares.text.empty());
    EXPECT_EQ(withSpares.keyOf, keymap.keyOf);
    EXPECT_EQ(withSpares.spareKeys, keymap.spareKeys);
    compiled.reset(xkb_keymap_new_from_string(context.get(), withSpares.text.c_str(),
                                              XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_TRUE(compiled);
    for (std::size_t spare = 0; spare < withSpares.spareKeys.size(); ++spare) {
        SCOPED_TRACE(spare);
        const std::uint32_t key = withSpares.spareKeys[spare];
        EXPECT_EQ(Symbol(key, 0), spares[spare]);
        // Shift leaves the keysym as it is: é stays é.
        EXPECT_EQ(xkb_keymap_num_levels_for_key(compiled.get(), key + kEvdevOffset, 0),
                  spares[spare] != 0 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tavrix::platform
