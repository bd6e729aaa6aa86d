#define NCURSES_NOMACROS
#include "platform/posix/key_map.h"

#include <curses.h>

#include <iterator>
#include <string_view>

#include "platform/pc_keys.h"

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
    constexpr std::optional<Modifier> groups[] = {Modifier::none, Modifier::shift, Modifier::ctrl,
                                                  std::nullopt, Modifier::alt};
    const std::optional<Modifier> modifier = groups[(number - 1) / 12];
    if (!modifier)
        return extended(unmappedScan);  // Ctrl+Shift+Fn
    return extended(functionKeyScan((number - 1) % 12, *modifier));
}

// How curses knows each editing key, in the order of editingKeys: the codes it gives the key
// alone, with Shift or on the keypad, and terminfo's names of the key with Ctrl and with Alt.
struct CursesEditingKey {
    int codes[3];
    const char* withCtrl;
    const char* withAlt;
};
constexpr CursesEditingKey cursesEditingKeys[] = {
    {{KEY_HOME, KEY_SHOME, KEY_A1}, "kHOM5", "kHOM3"},
    {{KEY_UP, KEY_SR}, "kUP5", "kUP3"},
    {{KEY_PPAGE, KEY_SPREVIOUS, KEY_A3}, "kPRV5", "kPRV3"},
    {{KEY_LEFT, KEY_SLEFT}, "kLFT5", "kLFT3"},
    {{KEY_RIGHT, KEY_SRIGHT}, "kRIT5", "kRIT3"},
    {{KEY_END, KEY_SEND, KEY_C1}, "kEND5", "kEND3"},
    {{KEY_DOWN, KEY_SF}, "kDN5", "kDN3"},
    {{KEY_NPAGE, KEY_SNEXT, KEY_C3}, "kNXT5", "kNXT3"},
    {{KEY_IC, KEY_SIC}, "kIC5", "kIC3"},
    {{KEY_DC, KEY_SDC}, "kDC5", "kDC3"},
};
static_assert(std::size(cursesEditingKeys) == std::size(editingKeys));

// The PC key of an editing key's code; none for other codes.
std::optional<KeyStroke> editingKey(int code) {
    for (std::size_t i = 0; i < std::size(cursesEditingKeys); ++i) {
        for (const int known : cursesEditingKeys[i].codes) {
            if (known != 0 && known == code)
                return extended(editingKeys[i].alone);
        }
    }
    return std::nullopt;
}

}  // namespace

const std::vector<ExtendedKeyName>& extendedKeyNames() {
    static const std::vector<ExtendedKeyName> names = [] {
        std::vector<ExtendedKeyName> all;
        for (std::size_t i = 0; i < std::size(cursesEditingKeys); ++i)
            all.push_back({cursesEditingKeys[i].withCtrl, editingKeys[i].withCtrl});
        for (std::size_t i = 0; i < std::size(cursesEditingKeys); ++i)
            all.push_back({cursesEditingKeys[i].withAlt, editingKeys[i].withAlt});
        // Shift with Up and Down, as xterm names them: the PC gives the plain keys.
        all.push_back({"kUP", 72});
        all.push_back({"kDN", 80});
        return all;
    }();
    return names;
}

KeyStroke KeyMap::fromCode(int code) const {
    if (code == 0)
        return extended(3);  // Ctrl+2
    if (code > 0 && code < 256) {
        return {static_cast<std::uint8_t>(code), scanOfByte(code)};
    }
    for (const ExtendedKeyCode& known : extendedCodes_) {
        if (known.code == code)
            return extended(known.scan);
    }
    if (code >= KEY_F(1) && code <= KEY_F(63)) {
        if (auto key = functionKey(code - KEY_F0))
            return *key;
    }
    if (auto key = editingKey(code))
        return *key;
    switch (code) {
        case KEY_B2:
            return extended(76);  // keypad 5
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
    if (!backspace && (code <= ' ' || code >= 127))
        return std::nullopt;
    const auto& digitRow = keyRows[0].keys;
    if (const auto at = digitRow.find(static_cast<char>(code)); at != std::string_view::npos) {
        return extended(firstAltDigitScan + static_cast<int>(at));
    }
    const std::uint8_t scan = scanOfByte(code);
    if (scan == 0)
        return std::nullopt;
    return extended(scan);
}

}  // namespace korvalin
