// The PC's character codes (code page 437) as the glyphs a host's screen shows.
#pragma once

#include <cstdint>
#include <optional>

namespace korvalin {

// The code page 437 glyph of a character code, as a Unicode code point.
char32_t codePage437Glyph(std::uint8_t code);

// The character code whose glyph is `glyph`, for characters the host's keyboard types; none
// when the PC has no such character. Codes 32-126 are their ASCII selves and codes 0-31 and
// 127 their control characters, not the symbols the screen shows for them.
std::optional<std::uint8_t> codePage437Code(char32_t glyph);

}  // namespace korvalin
