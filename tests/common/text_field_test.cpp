#include "text_field.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

TEST(TextFieldTest, TextsAreCutWithoutSplittingACharacter) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string cut;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"},  // é would be cut in half
        {"a\xE2\x82\xAC"
         "b",
         4, "a\xE2\x82\xAC"},  // € fits whole
        {"\xE2\x82\xAC", 2, ""},
        {"\xF0\x9F\x94\x91", 3, ""},  // a four-byte character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutText(c.text, c.maxBytes), c.cut) << '"' << c.text << "\" in " << c.maxBytes;
    }
}

// A long non-ASCII password: whatever program stores it, the field holds whole characters only,
// so both programs take the digest over the same bytes.
TEST(TextFieldTest, FieldsHoldWholeCharactersAndNothingOfAnEarlierText) {
    char field[64];
    StoreTextField(std::string(64, 'z'), field);
    std::string accents;
    for (int i = 0; i < 40; ++i) {
        accents += "\xC3\xA9";  // é, 80 bytes in all
    }
    StoreTextField(accents, field);
    EXPECT_EQ(std::string(field, sizeof(field)), accents.substr(0, 62) + std::string(2, '\0'));
}

}  // namespace
}  // namespace tavrix
