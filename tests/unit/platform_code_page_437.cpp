/*
 * Checks the mapping between code page 437 codes and Unicode characters in both directions, and
 * where the two are not inverses: codes 128 to 255 come back from their glyphs, while the symbol
 * shown for code 1 has no code when typed.
 */
#include <gtest/gtest.h>

#include "platform/code_page_437.h"

namespace korvalin {
namespace {

TEST(CodePage437, ShowsThePcSymbolsForControlCodesAndTheUpperHalf) {
    const struct {
        std::uint8_t code;
        char32_t glyph;
    } cases[] = {
        {0, U' '},    {1, U'☺'},    {31, U'▼'},   {'A', U'A'},  {127, U'⌂'},  {128, U'Ç'},
        {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codePage437Glyph(c.code), c.glyph) << int(c.code);
    }
}

TEST(CodePage437, EveryUpperGlyphTypesBackAsItsOwnCode) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int code = 128; code < 256; ++code) {
        EXPECT_EQ(codePage437Code(codePage437Glyph(static_cast<std::uint8_t>(code))), code);
    }
}

TEST(CodePage437, TypedCharactersBecomeTheirCodes) {
    EXPECT_EQ(codePage437Code(U'a'), 'a');
    EXPECT_EQ(codePage437Code(U'\r'), 13);  // a control character stays itself
    EXPECT_EQ(codePage437Code(U'é'), 0x82);
    EXPECT_EQ(codePage437Code(U'€'), std::nullopt);  // not on the PC
    EXPECT_EQ(codePage437Code(U'☺'), std::nullopt);  // a symbol the screen shows for code 1
}

}  // namespace
}  // namespace korvalin
