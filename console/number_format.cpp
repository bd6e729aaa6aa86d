#include "console/number_format.h"

namespace korvalin {

std::string numberText(std::int16_t value) {
    // Widened first so that the magnitude of -32768 is representable.
    const int wide = value;
    const int magnitude = wide < 0 ? -wide : wide;
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "literal" + string.
    std::string text(1, wide < 0 ? '-' : ' ');
    text += std::to_string(magnitude);
    text += ' ';
    return text;
}

}  // namespace korvalin
