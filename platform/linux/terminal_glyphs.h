// How the terminal shows the PC's character codes.
#pragma once

#include <cstdint>

namespace korvalin {

// The code page 437 glyph of a character code, as a Unicode code point.
char32_t codePage437Glyph(std::uint8_t code);

}  // namespace korvalin
