#include "wlroots_spare_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavrix::platform {
namespace {

// Each step gives, holds or releases a keysym on three spare keys; the keysyms after it.
TEST(WlrootsSpareKeysTest, KeysymsTakeFreeKeysThenTheOldestNotHeld) {
    enum class Act { Give, Hold, Release };
    const struct {
        Act act;
        std::uint32_t keysym;
        std::optional<std::size_t> key;
        bool changed;
        std::vector<std::uint32_t> keysyms;
    } steps[] = {
        {Act::Give, 0xE9, 0, true, {0xE9, 0, 0}},
        {Act::Give, 0x10020AC, 1, true, {0xE9, 0x10020AC, 0}},
        // A keysym that has a key keeps it.
        {Act::Give, 0xE9, 0, false, {0xE9, 0x10020AC, 0}},
        {Act::Give, 0xDF, 2, true, {0xE9, 0x10020AC, 0xDF}},
        // Full: the key given longest ago goes to the next keysym, unless it is held down.
        {Act::Hold, 0xE9, 0, false, {0xE9, 0x10020AC, 0xDF}},
        {Act::Give, 0x100041F, 1, true, {0xE9, 0x100041F, 0xDF}},
        {Act::Give, 0x1000440, 2, true, {0xE9, 0x100041F, 0x1000440}},
        {Act::Release, 0xE9, 0, false, {0xE9, 0x100041F, 0x1000440}},
        {Act::Give, 0x1004F60, 0, true, {0x1004F60, 0x100041F, 0x1000440}},
    };
    WlrootsSpareKeys spare(3);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keysym);
        if (step.act == Act::Give) {
            bool changed = false;
            EXPECT_EQ(spare.Give(step.keysym, changed), step.key);
            EXPECT_EQ(changed, step.changed);
        } else {
            ASSERT_EQ(spare.Find(step.keysym), step.key);
            spare.SetHeld(*step.key, step.act == Act::Hold);
        }
        EXPECT_EQ(spare.Keysyms(), step.keysyms);
    }
    EXPECT_EQ(spare.Find(0xE9), std::nullopt);
}

TEST(WlrootsSpareKeysTest, EveryKeyHeldLeavesANewKeysymWithoutAKey) {
    WlrootsSpareKeys spare(2);
    bool changed = false;
    for (const std::uint32_t keysym : {0xE9u, 0xDFu}) {
        spare.SetHeld(*spare.Give(keysym, changed), true);
    }
    EXPECT_EQ(spare.Give(0x10020AC, changed), std::nullopt);
    EXPECT_FALSE(changed);
    EXPECT_EQ(spare.Keysyms(), (std::vector<std::uint32_t>{0xE9, 0xDF}));
    // A forgotten key is free again, and the first to be given.
    spare.Forget(1);
    EXPECT_EQ(spare.Give(0x10020AC, changed), 1u);
    EXPECT_TRUE(changed);
    WlrootsSpareKeys none(0);
    EXPECT_EQ(none.Give(0xE9, changed), std::nullopt);
}

}  // namespace
}  // namespace tavrix::platform
