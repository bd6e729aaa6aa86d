/*
 * Checks the two translations between the PC's screen and keyboard and the Windows console, with
 * no console needed. On the way out, consoleCell turns a character and attribute into a console
 * cell, and changedSpans compares two screens and gives the stretches to write. On the way in,
 * pcKeyStroke turns a key event into the pair of character and scan code a PC program expects, or
 * into nothing. The key tests build their events with keyDown and alter them where a release is
 * meant.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/console_cells.h"
#include "platform/windows/key_events.h"

namespace korvalin {
namespace {

// Characters are code page 437 bytes and come out as the Unicode glyph of the same picture,
// control codes included: 0x03 is a heart. 0x00 comes out as a space.
TEST(ConsoleCells, ACellIsItsGlyphWithThePcAttributeAsItIs) {
    const struct {
        Cell cell;
        WCHAR glyph;
    } cases[] = {
        {{'A', 0x1F}, L'A'},  {{0xC9, 0x1E}, L'╔'}, {{0x03, 0x4F}, L'♥'},
        {{0x00, 0x07}, L' '}, {{0xDB, 0x9C}, L'█'},  // with the blink bit: the console shows a
                                                     // bright background
    };
    for (const auto& c : cases) {
        const CHAR_INFO info = consoleCell(c.cell);
        // The cast to int makes a failure print the character's number, as many of these bytes are
        // not printable.
        EXPECT_EQ(info.Char.UnicodeChar, c.glyph) << int(c.cell.character);
        EXPECT_EQ(info.Attributes, c.cell.attribute) << int(c.cell.character);
    }
}

// Narrows each glyph to a char, so it suits spans that hold ASCII.
std::string textOf(const ConsoleRowSpan& span) {
    std::string text;
    for (const CHAR_INFO& info : span.cells) {
        text += static_cast<char>(info.Char.UnicodeChar);
    }
    return text;
}

// With nullopt there is no earlier screen to compare with, so blank rows are sent too. Screen
// positions count from 1 and spans from 0: the x at (2, 3) is in spans[1] after two spaces.
TEST(ConsoleCells, TheFirstShowingSendsEveryCell) {
    DisplayMemory screen(3, 4);
    screen.at(2, 3).character = 'x';
    const auto spans = changedSpans(std::nullopt, screen);
    ASSERT_EQ(spans.size(), 3u);
    for (SHORT row = 0; row < 3; ++row) {
        EXPECT_EQ(spans[row].row, row);
        EXPECT_EQ(spans[row].firstColumn, 0);
    }
    EXPECT_EQ(textOf(spans[1]), "  x ");
}

// A row gives one span from its first changed cell to its last, unchanged cells between them
// included: changes in columns 3 and 6 give four cells from column 2, "a  b". Rows without a
// change give no span.
TEST(ConsoleCells, OnlyTheChangedStretchOfEachRowIsSent) {
    DisplayMemory shown(4, 10);
    DisplayMemory next = shown;
    next.at(2, 3).character = 'a';
    next.at(2, 6).character = 'b';
    next.at(4, 10).attribute = 0x1F;  // a colour alone is a change too
    const auto spans = changedSpans(shown, next);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].row, 1);
    EXPECT_EQ(spans[0].firstColumn, 2);
    EXPECT_EQ(textOf(spans[0]), "a  b");
    EXPECT_EQ(spans[1].row, 3);
    EXPECT_EQ(spans[1].firstColumn, 9);
    ASSERT_EQ(spans[1].cells.size(), 1u);
    EXPECT_EQ(spans[1].cells[0].Attributes, 0x1F);
    EXPECT_TRUE(changedSpans(next, next).empty());
}

// The state and virtual key code default to 0, which leaves a plain key with no modifier held.
KEY_EVENT_RECORD keyDown(WCHAR character, WORD scan, DWORD state = 0, WORD virtualKey = 0) {
    KEY_EVENT_RECORD event{};
    event.bKeyDown = TRUE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = virtualKey;
    event.wVirtualScanCode = scan;
    event.uChar.UnicodeChar = character;
    event.dwControlKeyState = state;
    return event;
}

constexpr DWORD shift = SHIFT_PRESSED;
constexpr DWORD ctrl = LEFT_CTRL_PRESSED;
constexpr DWORD alt = LEFT_ALT_PRESSED;
// Windows reports AltGr as right Alt with left Ctrl, so a character typed with it must not be
// taken for an Alt or Ctrl combination: AltGr+Q gives '@', Alt+Q gives {0, 16}.
constexpr DWORD altGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;
constexpr DWORD enhanced = ENHANCED_KEY;

// A stroke with character 0 is told by its code alone, which often moves with the modifier. F1 to
// F10 add 25 with Shift, 35 with Ctrl and 45 with Alt: 59 becomes 84 for Shift+F1, 63 becomes 98
// for Ctrl+F5. F11 and F12 have codes of their own, 133 and 134. Alt with the digit row adds 118,
// so Alt+1 turns 2 into 120, and Alt with a grey key adds 80, so Home turns 71 into 151.
TEST(ConsoleKeys, EachKeyGivesThePcPair) {
    const struct {
        const char* key;
        KEY_EVENT_RECORD event;
        KeyStroke stroke;
    } cases[] = {
        {"a", keyDown(L'a', 30), {'a', 30}},
        {"Shift+A", keyDown(L'A', 30, shift), {'A', 30}},
        {"space", keyDown(L' ', 57), {' ', 57}},
        {"Enter", keyDown(L'\r', 28), {13, 28}},
        {"Escape", keyDown(27, 1), {27, 1}},
        {"Ctrl+C is a key", keyDown(3, 46, ctrl), {3, 46}},
        {"é in code page 437", keyDown(L'é', 3), {0x82, 3}},
        {"AltGr+Q typing @", keyDown(L'@', 16, altGr), {'@', 16}},
        {"keypad 7 with Num Lock", keyDown(L'7', 71), {'7', 71}},
        {"F1", keyDown(0, 59), {0, 59}},
        {"F10", keyDown(0, 68), {0, 68}},
        {"F11", keyDown(0, 87), {0, 133}},
        {"F12", keyDown(0, 88), {0, 134}},
        {"Shift+F1", keyDown(0, 59, shift), {0, 84}},
        {"Shift+F12", keyDown(0, 88, shift), {0, 136}},
        {"Ctrl+F5", keyDown(0, 63, ctrl), {0, 98}},
        {"Ctrl+F11", keyDown(0, 87, ctrl), {0, 137}},
        {"Alt+F10", keyDown(0, 68, alt), {0, 113}},
        {"Alt+F12", keyDown(0, 88, alt), {0, 140}},
        {"Up (grey)", keyDown(0, 72, enhanced), {0, 72}},
        {"Up (keypad)", keyDown(0, 72), {0, 72}},
        {"Shift+Down", keyDown(0, 80, shift | enhanced), {0, 80}},
        {"Ctrl+Left", keyDown(0, 75, ctrl | enhanced), {0, 115}},
        {"Ctrl+Del", keyDown(0, 83, ctrl | enhanced), {0, 147}},
        {"Alt+Home (grey)", keyDown(0, 71, alt | enhanced), {0, 151}},
        {"Alt+PgDn (grey)", keyDown(0, 81, alt | enhanced), {0, 161}},
        {"Shift+Tab", keyDown(L'\t', 15, shift), {0, 15}},
        {"Tab", keyDown(L'\t', 15), {9, 15}},
        {"Ctrl+2", keyDown(0, 3, ctrl), {0, 3}},
        {"Alt+Q", keyDown(L'q', 16, alt), {0, 16}},
        {"Alt+M", keyDown(L'm', 50, alt), {0, 50}},
        {"Alt+1", keyDown(L'1', 2, alt), {0, 120}},
        {"Alt+=", keyDown(L'=', 13, alt), {0, 131}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcKeyStroke(c.event), c.stroke) << c.key;
    }
}

// A character of 0 is not enough to drop a key, since F1 has it too. The enhanced flag matters as
// well: Alt with a grey arrow or Home is a key, while Alt with the keypad builds a character code
// and gives nothing until Alt is released.
TEST(ConsoleKeys, KeysThePcGivesNothingForAreDropped) {
    KEY_EVENT_RECORD released = keyDown(L'a', 30);
    released.bKeyDown = FALSE;
    const struct {
        const char* key;
        KEY_EVENT_RECORD event;
    } cases[] = {
        {"a key going up", released},
        {"Shift alone", keyDown(0, 42, shift, VK_SHIFT)},
        {"Ctrl alone", keyDown(0, 29, ctrl, VK_CONTROL)},
        {"Caps Lock", keyDown(0, 58, 0, VK_CAPITAL)},
        {"Ctrl+Shift+F1", keyDown(0, 59, ctrl | shift)},
        {"Alt+keypad 8, composing a character", keyDown(0, 72, alt)},
        {"Alt+Backspace", keyDown(8, 14, alt)},
        {"a character the PC lacks", keyDown(L'€', 18, altGr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcKeyStroke(c.event), std::nullopt) << c.key;
    }
}

// The exception to dropping releases: Alt going up with a character in the event. The stroke has
// scan code 0, not the 56 of the Alt key, because no single key typed the character; ü is 0x81 in
// code page 437.
TEST(ConsoleKeys, ACharacterComposedWithAltAndTheKeypadArrivesAsAltGoesUp) {
    KEY_EVENT_RECORD event = keyDown(L'ü', 56, 0, VK_MENU);
    event.bKeyDown = FALSE;
    EXPECT_EQ(pcKeyStroke(event), (KeyStroke{0x81, 0}));
}

}  // namespace
}  // namespace korvalin
