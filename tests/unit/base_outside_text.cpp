// Text from outside printed on a terminal: no control character reaches it as it is.
#include <gtest/gtest.h>

#include <string>

#include "base/outside_text.h"

namespace korvalin {
namespace {

TEST(OutsideText, ControlCharactersAreShownEscapedAndEverythingElseAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        // Would clear the screen.
        {"/tmp/port\x1b[2J", "/tmp/port\\033[2J"},
        // Would forge a second line.
        {"x\nkorvalin: forged", "x\\nkorvalin: forged"},
        {std::string("a\0b", 3), "a\\000b"},
        {"\a\b\t\v\f\r\x7f", "\\a\\b\\t\\v\\f\\r\\177"},
        // CSI (U+009B) as UTF-8 writes it is a control character too; other letters are not.
        {"x\xc2\x9b"
         "2J",
         "x\\302\\2332J"},
        // The C1 block's first and last, and the first letter after it, a no-break space.
        {"a\xc2\x80"
         "b",
         "a\\302\\200b"},
        {"a\xc2\x9f"
         "b",
         "a\\302\\237b"},
        {"a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"Ger\xc3\xa4t \xc2\xa9", "Ger\xc3\xa4t \xc2\xa9"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapedControls(c.text), c.shown) << c.shown;
    }
}

}  // namespace
}  // namespace korvalin
