/*
 * Turns a curses key value into a character and a PC scan code. fromCode handles a lone value:
 * bytes first, then the codes this terminal gave the extended names, then function keys, then the
 * fixed KEY_* codes. altWith takes the value that followed Escape and answers only where it finds
 * an Alt key for it. Both read the same keyboard rows. NCURSES_NOMACROS must come before curses.h,
 * which otherwise defines macros over its function names.
 */
#define NCURSES_NOMACROS
#include "platform/posix/key_map.h"

#include <curses.h>

#include <string_view>

namespace korvalin {

namespace {

// Rows of a US PC keyboard, each row's first key with its scan code; the shifted row gives
// the same scan codes.
struct KeyRow {
    std::string_view keys;
    // Must be as long as keys: one index walks both.
    std::string_view shifted;
    std::uint8_t firstScan;
};

constexpr KeyRow keyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 2},
    {"qwertyuiop[]", "QWERTYUIOP{}", 16},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
};

std::uint8_t scanOfPrintable(int byte) {
    if (byte == ' ')
        return 57;
    for (const KeyRow& row : keyRows) {
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            // The position gives the scan code: 'c' and 'C' are at index 3 of the last row, so 43
            // + 3 = 46.
            if (row.keys[i] == byte || row.shifted[i] == byte) {
                return static_cast<std::uint8_t>(row.firstScan + i);
            }
        }
    }
    return 0;
}

std::uint8_t scanOfByte(int byte) {
    // Backspace, Tab and Enter lie within the Ctrl+letter range, so they are taken first;
    // otherwise 8 would count as Ctrl+H and give 35.
    switch (byte) {
        case 8:
        case 127:
            return 14;  // Backspace
        case 9:
            return 15;  // Tab
        case 10:
        case 13:
            return 28;  // Enter, Ctrl+Enter
        case 27:
            return 1;
        case 28:
            return 43;  // Ctrl+Backslash
        case 29:
            return 27;  // Ctrl+]
        case 30:
            return 7;  // Ctrl+6
        case 31:
            return 12;  // Ctrl+-
        default:
            break;
    }
    if (byte >= 1 && byte <= 26)
        return scanOfPrintable('a' + byte - 1);  // Ctrl+letter
    if (byte < 128)
        return scanOfPrintable(byte);
    return 0;
}

// A zero character marks a key known by its scan code alone.
KeyStroke extended(int scan) {
    return {0, static_cast<std::uint8_t>(scan)};
}

// Function keys as curses numbers them: 12 each alone, with Shift, Ctrl, Ctrl+Shift, Alt.
std::optional<KeyStroke> functionKey(int number) {
    if (number < 1 || number > 60)
        return std::nullopt;
    // Number 23 is group 1, key 10, so Shift+F11: 135 + 10 - 10 = 135. F11 and F12 need a table of
    // their own because their codes do not follow F10's.
    const int group = (number - 1) / 12;
    const int key = (number - 1) % 12;  // 0..11 for F1..F12
    constexpr int firstOfTen[] = {59, 84, 94, -1, 104};
    constexpr int firstOfEleven[] = {133, 135, 137, -1, 139};
    if (firstOfTen[group] < 0)
        return extended(unmappedScan);  // Ctrl+Shift+Fn
    return extended(key < 10 ? firstOfTen[group] + key : firstOfEleven[group] + key - 10);
}

}  // namespace

const std::vector<ExtendedKeyName>& extendedKeyNames() {
    // Built once, at the first call. The last digit is xterm's modifier: 5 for Ctrl, 3 for Alt.
    static const std::vector<ExtendedKeyName> names = {
        {"kHOM5", 119},
        {"kUP5", 141},
        {"kPRV5", 132},
        {"kLFT5", 115},
        {"kRIT5", 116},
        {"kEND5", 117},
        {"kDN5", 145},
        {"kNXT5", 118},
        {"kIC5", 146},
        {"kDC5", 147},
        {"kHOM3", 151},
        {"kUP3", 152},
        {"kPRV3", 153},
        {"kLFT3", 155},
        {"kRIT3", 157},
        {"kEND3", 159},
        {"kDN3", 160},
        {"kNXT3", 161},
        {"kIC3", 162},
        {"kDC3", 163},
        // Shift with Up and Down, as xterm names them: the PC gives the plain keys.
        {"kUP", 72},
        {"kDN", 80},
    };
    return names;
}

KeyStroke KeyMap::fromCode(int code) const {
    if (code == 0)
        return extended(3);  // Ctrl+2
    if (code > 0 && code < 256) {
        // Bytes from 128 up keep their character, with scan code 0.
        return {static_cast<std::uint8_t>(code), scanOfByte(code)};
    }
    // Searched before the KEY_* codes, so a code listed here wins over them.
    for (const ExtendedKeyCode& known : extendedCodes_) {
        if (known.code == code)
            return extended(known.scan);
    }
    if (code >= KEY_F(1) && code <= KEY_F(63)) {
        // KEY_F(61) to KEY_F(63) give nothing here and end as unmapped in the switch.
        if (auto key = functionKey(code - KEY_F0))
            return *key;
    }
    switch (code) {
        case KEY_HOME:
        case KEY_SHOME:
        case KEY_A1:
            return extended(71);
        case KEY_UP:
        case KEY_SR:
            return extended(72);
        case KEY_PPAGE:
        case KEY_SPREVIOUS:
        case KEY_A3:
            return extended(73);
        case KEY_LEFT:
        case KEY_SLEFT:
            return extended(75);
        case KEY_B2:
            return extended(76);  // keypad 5
        case KEY_RIGHT:
        case KEY_SRIGHT:
            return extended(77);
        case KEY_END:
        case KEY_SEND:
        case KEY_C1:
            return extended(79);
        case KEY_DOWN:
        case KEY_SF:
            return extended(80);
        case KEY_NPAGE:
        case KEY_SNEXT:
        case KEY_C3:
            return extended(81);
        case KEY_IC:
        case KEY_SIC:
            return extended(82);
        case KEY_DC:
        case KEY_SDC:
            return extended(83);
        case KEY_BTAB:
            return extended(15);
        case KEY_BACKSPACE:
            return {8, 14};
        case KEY_ENTER:
            return {13, 28};
        default:
            return extended(unmappedScan);
    }
}

std::optional<KeyStroke> KeyMap::altWith(int code) const {
    // Escape before a control key or the space bar is a key of its own.
    const bool backspace = code == 8 || code == 127;
    // Backspace arrives as 8 or 127, both outside the printable range, so it is let past this
    // test.
    if (!backspace && (code <= ' ' || code >= 127))
        return std::nullopt;
    const auto& digitRow = keyRows[0].keys;
    if (const auto at = digitRow.find(static_cast<char>(code)); at != std::string_view::npos) {
        // The digit row has Alt codes of its own, in row order: '1' gives 120 and '=', at index
        // 11, gives 131.
        return extended(120 + static_cast<int>(at));
    }
    const std::uint8_t scan = scanOfByte(code);
    if (scan == 0)
        return std::nullopt;
    return extended(scan);
}

}  // namespace korvalin
