#include "platform/code_page_437.h"

#include <string_view>

namespace korvalin {

namespace {

// Codes 0-31 show their PC symbols (0 as a blank), 127 a house, 128-255 the PC's accented
// letters, box drawing and mathematical symbols.
constexpr std::u32string_view controlGlyphs = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr std::u32string_view upperGlyphs =
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

static_assert(controlGlyphs.size() == 32 && upperGlyphs.size() == 128);

}  // namespace

char32_t codePage437Glyph(std::uint8_t code) {
    if (code < 32)
        return controlGlyphs[code];
    if (code == 127)
        return U'⌂';
    if (code > 127)
        return upperGlyphs[code - 128];
    return code;
}

std::optional<std::uint8_t> codePage437Code(char32_t glyph) {
    if (glyph < 128) {
        return static_cast<std::uint8_t>(glyph);
    }
    const auto found = upperGlyphs.find(glyph);
    if (found == std::u32string_view::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(128 + found);
}

}  // namespace korvalin
