/*
 * Checks KeyMap's two lookups against tables of expected keystrokes: fromCode takes a curses key
 * number or a plain byte, and altWith takes the key that follows Escape. A keystroke pairs a
 * character with a scan code, and keys that type no character have 0 for the first. The tests
 * share one constant map, so they leave nothing behind for each other and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/posix/key_map.h"

// Only for the key numbers curses gives.
#define NCURSES_NOMACROS
#include <curses.h>

namespace korvalin {
namespace {

// Codes curses would give this terminal's extended keys.
constexpr int ctrlUpCode = 600;
constexpr int altDeleteCode = 601;

// Each pair gives a curses code and the scan code it stands for: 600 must come back as {0, 141}
// and 601 as {0, 163}.
const KeyMap keyMap{{{ctrlUpCode, 141}, {altDeleteCode, 163}}};

// The function key rows take both ends of each run. KEY_F(13) to KEY_F(22) give 84 to 93, one step
// for each key, but KEY_F(23) jumps to 135, because the eleventh and twelfth keys of a group have
// scan codes outside its run of ten. A code without a PC key still gives a keystroke, marked by
// unmappedScan.
TEST(CursesKeyMap, KeyCodesBecomePcKeys) {
    const struct {
        int code;
        KeyStroke key;
    } cases[] = {
        {KEY_F(1), {0, 59}},
        {KEY_F(10), {0, 68}},
        {KEY_F(11), {0, 133}},
        {KEY_F(12), {0, 134}},
        {KEY_F(13), {0, 84}},
        {KEY_F(22), {0, 93}},
        {KEY_F(23), {0, 135}},
        {KEY_F(24), {0, 136}},
        {KEY_F(25), {0, 94}},
        {KEY_F(34), {0, 103}},
        {KEY_F(35), {0, 137}},
        {KEY_F(36), {0, 138}},
        {KEY_F(49), {0, 104}},
        {KEY_F(58), {0, 113}},
        {KEY_F(59), {0, 139}},
        {KEY_F(60), {0, 140}},
        {KEY_HOME, {0, 71}},
        {KEY_UP, {0, 72}},
        {KEY_PPAGE, {0, 73}},
        {KEY_LEFT, {0, 75}},
        {KEY_RIGHT, {0, 77}},
        {KEY_END, {0, 79}},
        {KEY_DOWN, {0, 80}},
        {KEY_NPAGE, {0, 81}},
        {KEY_IC, {0, 82}},
        {KEY_DC, {0, 83}},
        {KEY_SLEFT, {0, 75}},
        {KEY_BTAB, {0, 15}},
        {KEY_B2, {0, 76}},
        {KEY_BACKSPACE, {8, 14}},
        {KEY_ENTER, {13, 28}},
        {ctrlUpCode, {0, 141}},
        {altDeleteCode, {0, 163}},
        // Ctrl+Shift+Fn, beyond Alt+F12, and keys with no PC meaning at all.
        {KEY_F(37), {0, unmappedScan}},
        {KEY_F(48), {0, unmappedScan}},
        {KEY_F(61), {0, unmappedScan}},
        {KEY_RESIZE, {0, unmappedScan}},
        {KEY_MOUSE, {0, unmappedScan}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyMap.fromCode(c.code), c.key) << keyname(c.code);
    }
}

// The scan code is that of the key that types the byte, so 'a' and 'A' share 30, and '1' and '!'
// share 2. A byte with no such key, 0xE9, keeps its value with scan code 0.
TEST(CursesKeyMap, BytesKeepTheirCodeWithAPlausibleScanCode) {
    const struct {
        int byte;
        KeyStroke key;
    } cases[] = {
        {' ', {32, 57}},  {'a', {'a', 30}},  {'A', {'A', 30}}, {'q', {'q', 16}},   {'1', {'1', 2}},
        {'!', {'!', 2}},  {'=', {'=', 13}},  {'/', {'/', 53}}, {'\\', {'\\', 43}}, {13, {13, 28}},
        {9, {9, 15}},     {27, {27, 1}},     {3, {3, 46}},     {26, {26, 44}},     {28, {28, 43}},
        {127, {127, 14}}, {0xE9, {0xE9, 0}}, {0, {0, 3}},  // Ctrl+2 sends byte 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyMap.fromCode(c.byte), c.key) << "byte " << c.byte;
    }
}

// With Alt the character is 0 and the scan code alone tells the key. Letters keep their plain scan
// code in either case (16 for 'q' and 'Q'), while the digit row has its own run, from 120 for '1'
// to 131 for '='. Where there is no such key the answer is nullopt, unlike fromCode's
// unmappedScan.
TEST(CursesKeyMap, EscapeThenAKeyIsAltWhereThePcHasSuchAKey) {
    const struct {
        int code;
        std::optional<KeyStroke> key;
    } cases[] = {
        {'q', KeyStroke{0, 16}},  {'p', KeyStroke{0, 25}},  {'a', KeyStroke{0, 30}},
        {'l', KeyStroke{0, 38}},  {'z', KeyStroke{0, 44}},  {'m', KeyStroke{0, 50}},
        {'Q', KeyStroke{0, 16}},  {'1', KeyStroke{0, 120}}, {'9', KeyStroke{0, 128}},
        {'0', KeyStroke{0, 129}}, {'-', KeyStroke{0, 130}}, {'=', KeyStroke{0, 131}},
        {127, KeyStroke{0, 14}},  // Alt+Backspace, which the poll drops
        {' ', std::nullopt},      {27, std::nullopt},       {13, std::nullopt},
        {9, std::nullopt},        {0, std::nullopt},        {0xE1, std::nullopt},
        {KEY_F(1), std::nullopt}, {KEY_UP, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyMap.altWith(c.code), c.key) << "Escape then " << c.code;
    }
}

}  // namespace
}  // namespace korvalin
