#include "qt_key_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "virtual_key_keysyms.h"
#include "virtual_keys.h"

namespace tavrix::client::test {
namespace {

using Keys = std::vector<VirtualKey>;

// The server presses whatever code arrives; a code it has no keysym for would be lost.
bool ServerCanType(VirtualKey key) {
    return platform::KeysymForVirtualKey(key) != 0;
}

TEST(QtKeyCodesTest, EveryKeyTheTableGivesIsOneTheServerCanType) {
    for (const QtKeyRange& range : QtKeyTable()) {
        ASSERT_LE(range.firstQtKey, range.lastQtKey);
        for (int qtKey = range.firstQtKey; qtKey <= range.lastQtKey; ++qtKey) {
            const auto key =
                static_cast<VirtualKey>(range.firstVirtualKey + (qtKey - range.firstQtKey));
            EXPECT_TRUE(ServerCanType(key)) << "Qt key " << qtKey << " gives " << int{key};
        }
    }
    for (const HandheldShortcut& shortcut : HandheldShortcuts()) {
        for (const VirtualKey key : shortcut.keyDowns) {
            EXPECT_TRUE(ServerCanType(key)) << "shortcut of Qt key " << shortcut.qtKey;
        }
    }
}

// A Qt key listed twice for the same pad would leave its later row without effect.
TEST(QtKeyCodesTest, NoQtKeyIsListedTwice) {
    std::set<std::pair<int, bool>> seen;
    for (const QtKeyRange& range : QtKeyTable()) {
        for (int qtKey = range.firstQtKey; qtKey <= range.lastQtKey; ++qtKey) {
            EXPECT_TRUE(seen.insert({qtKey, range.keypad}).second) << "Qt key " << qtKey;
        }
    }
}

TEST(QtKeyCodesTest, KeyPressesGiveTheirVirtualKeys) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        Keys keys;
    };
    const Case cases[] = {
        {Qt::Key_A, none, {VK_A}},
        {Qt::Key_Z, Qt::ShiftModifier, {VK_A + 25}},
        {Qt::Key_7, none, {VK_0 + 7}},
        {Qt::Key_Ampersand, Qt::ShiftModifier, {VK_0 + 7}},
        {Qt::Key_ParenRight, Qt::ShiftModifier, {VK_0}},
        {Qt::Key_F1, none, {VK_F1}},
        {Qt::Key_F21, none, {VK_F21}},
        {Qt::Key_F23, none, {VK_F23}},
        {Qt::Key_F24, none, {VK_F24}},
        {Qt::Key_F25, none, {}},
        {Qt::Key_Semicolon, none, {VK_OEM_1}},
        {Qt::Key_Colon, Qt::ShiftModifier, {VK_OEM_1}},
        {Qt::Key_Plus, Qt::ShiftModifier, {VK_OEM_PLUS}},
        {Qt::Key_QuoteDbl, Qt::ShiftModifier, {VK_OEM_7}},
        {Qt::Key_Bar, Qt::ShiftModifier, {VK_OEM_5}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {VK_TAB}},
        {Qt::Key_5, keypad, {VK_NUMPAD0 + 5}},
        {Qt::Key_Plus, keypad, {VK_ADD}},
        {Qt::Key_Asterisk, keypad, {VK_MULTIPLY}},
        {Qt::Key_Slash, keypad, {VK_DIVIDE}},
        {Qt::Key_Period, keypad, {VK_DECIMAL}},
        {Qt::Key_Enter, keypad, {VK_RETURN}},
        {Qt::Key_Home, keypad, {VK_HOME}},  // without Num Lock
        {Qt::Key_PageDown, none, {VK_NEXT}},
        {Qt::Key_Meta, none, {VK_LWIN}},
        {Qt::Key_Super_L, Qt::MetaModifier, {VK_LWIN}},
        {Qt::Key_Menu, none, {VK_APPS}},
        {Qt::Key_CapsLock, none, {VK_CAPITAL}},
        {Qt::Key_Alt, alt, {VK_MENU}},
        {Qt::Key_Control, none, {VK_CONTROL}},
        {Qt::Key_Print, none, {}},
        {Qt::Key_unknown, none, {}},
        {0, none, {}},
        // The handheld's direction pad and action button.
        {Qt::Key_Left, alt, {VK_LEFT, VK_F21}},
        {Qt::Key_Down, alt | keypad, {VK_DOWN, VK_F21}},
        {Qt::Key_Return, alt, {VK_F23, VK_RETURN}},
        {Qt::Key_Enter, alt | keypad, {VK_F23, VK_RETURN}},
        // Plain or with more modifiers than Alt: ordinary keys.
        {Qt::Key_Left, none, {VK_LEFT}},
        {Qt::Key_Return, none, {VK_RETURN}},
        {Qt::Key_Right, alt | Qt::ShiftModifier, {VK_RIGHT}},
        {Qt::Key_Return, alt | Qt::ControlModifier, {VK_RETURN}},
        {Qt::Key_A, alt, {VK_A}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyDownsForQtKey(c.qtKey, c.modifiers), c.keys)
            << "Qt key " << c.qtKey << ", modifiers " << c.modifiers.toInt();
    }
}

}  // namespace
}  // namespace tavrix::client::test
