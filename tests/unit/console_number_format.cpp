/*
 * Checks that numberText() puts a blank or a minus sign before the digits and one blank after
 * them, up to both ends of the 16-bit range.
 */
#include <gtest/gtest.h>

#include "console/number_format.h"

namespace korvalin {
namespace {

TEST(NumberFormat, SignDigitsAndOneTrailingBlank) {
    const struct {
        std::int16_t value;
        const char* text;
    } cases[] = {
        {5, " 5 "},   {0, " 0 "},         {-5, "-5 "},         {59, " 59 "}, {2024, " 2024 "},
        {10, " 10 "}, {32767, " 32767 "}, {-32768, "-32768 "}, {-1, "-1 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << c.value;
    }
}

}  // namespace
}  // namespace korvalin
