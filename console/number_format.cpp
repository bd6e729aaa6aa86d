#include "console/number_format.h"

namespace korvalin {

std::string numberText(std::int16_t value) {
    // Widened first so that the magnitude of -32768 is representable.
    const int wide = value;
    const int magnitude = wide < 0 ? -wide : wide;
    return (wide < 0 ? "-" : " ") + std::to_string(magnitude) + " ";
}

}  // namespace korvalin
