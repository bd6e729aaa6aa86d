/*
 * Checks what one call of pollKey() returns and how much it takes from the keyboard queue. A key
 * with a character gives that one byte, an extended key gives a zero byte and its scan code, and a
 * key without a text gives an empty string. Since an empty string also means that no key waits,
 * the tests look at the queue as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/text_console.h"
#include "console_fakes.h"

namespace korvalin {
namespace {

using namespace std::string_literals;
using fakes::QueuedKeyboard;

constexpr TerminalSize pcScreen{25, 80};

TEST(KeyPoll, EachKeystrokeAndItsText) {
    // Each key is a character and a scan code. {0, 59} gives the two bytes 0 and 0x3b, and {0xE0,
    // 72} gives 0 and 0x48, just as {0, 72} does. The s suffix keeps the leading zero byte, at
    // which a plain literal converted to a string would end.
    const struct {
        KeyStroke key;
        std::string text;
    } cases[] = {
        {{' ', 57}, " "},        {{' ', 0}, " "},  // Alt+32 on the keypad
        {{'a', 30}, "a"},        {{13, 28}, "\r"},    {{27, 1}, "\x1b"},    {{3, 46}, "\x03"},
        {{0x80, 0}, "\x80"},     {{0xFF, 0}, "\xff"}, {{0, 59}, "\0\x3b"s},  // F1
        {{0, 72}, "\0\x48"s},                                                // Up
        {{0, 134}, "\0\x86"s},                                               // F12
        {{0, 140}, "\0\x8c"s},                                               // Alt+F12
        {{0, 3}, "\0\x03"s},                                                 // Ctrl+2
        {{0, 15}, "\0\x0f"s},                                                // Shift+Tab
        {{0, 30}, "\0\x1e"s},                                                // Alt+A
        {{0, 131}, "\0\x83"s},                                               // Alt+=
        {{0, 119}, "\0\x77"s},                                               // Ctrl+Home
        {{0, 132}, "\0\x84"s},                                               // Ctrl+PgUp
        {{0xE0, 72}, "\0\x48"s},                  // Up of the extra block
        {{0xF0, 59}, "\0\x3b"s}, {{0, 76}, ""},   // keypad 5
        {{0, 141}, ""},                           // Ctrl+Up
        {{0, 14}, ""},                            // Alt+Backspace
        {{0, 114}, ""},          {{0, 151}, ""},  // Alt+Home
        {{0, 255}, ""},          {{0xE0, 76}, ""},    {{0xFD, 0}, ""},      {{0xFD, 57}, ""},
    };
    for (const auto& c : cases) {
        QueuedKeyboard keyboard{c.key};
        TextConsole console{pcScreen, {1, 1}, keyboard};
        EXPECT_EQ(console.pollKey(), c.text)
            << "key " << int{c.key.character} << "," << int{c.key.scan};
        // A key that gives no text must still be taken, or it would block the keys behind it.
        EXPECT_EQ(keyboard.waiting(), 0u) << "key " << int{c.key.character} << " left waiting";
    }
}

TEST(KeyPoll, TakesOneKeystrokePerPollInTypedOrder) {
    QueuedKeyboard keyboard{{'x', 45}, {0, 76}, {'y', 21}, {' ', 57}};
    TextConsole console{pcScreen, {1, 1}, keyboard};
    EXPECT_EQ(console.pollKey(), "x");
    EXPECT_EQ(console.pollKey(), "");  // the dropped key still ends its poll
    EXPECT_EQ(console.pollKey(), "y");
    EXPECT_EQ(console.pollKey(), " ");
    EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(console.pollKey(), "");
}

// Unlike {0, 76}, which uses up a poll, the entries {0, 0} and {0xE0, 0} are passed over until a
// real key turns up.
TEST(KeyPoll, CtrlBreakEntriesAreSkippedWithinOnePoll) {
    QueuedKeyboard keyboard{{0, 0}, {0xE0, 0}, {' ', 57}};
    TextConsole console{pcScreen, {1, 1}, keyboard};
    EXPECT_EQ(console.pollKey(), " ");

    // With nothing behind the skipped entry the poll returns empty instead of waiting, and the
    // entry is gone.
    keyboard.type({0, 0});
    EXPECT_EQ(console.pollKey(), "");
    EXPECT_EQ(keyboard.waiting(), 0u);
}

}  // namespace
}  // namespace korvalin
