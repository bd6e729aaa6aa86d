// The one format every number on the screen is shown in.
#pragma once

#include <cstdint>
#include <string>

namespace korvalin {

// A blank (or "-" when negative), the digits without leading zeros, one trailing blank:
// 5 -> " 5 ", -32768 -> "-32768 ".
std::string numberText(std::int16_t value);

}  // namespace korvalin
