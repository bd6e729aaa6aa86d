#include "platform/windows/key_events.h"

#include "platform/code_page_437.h"
#include "platform/pc_keys.h"

namespace korvalin {
namespace {

constexpr std::uint8_t scanF1 = 59;
constexpr std::uint8_t scanF10 = 68;
constexpr std::uint8_t scanF11 = 87;
constexpr std::uint8_t scanF12 = 88;
constexpr std::uint8_t scanTab = 15;
constexpr std::uint8_t scan2 = 3;
constexpr std::uint8_t scan1 = 2;
constexpr std::uint8_t scanEquals = 13;

// AltGr arrives as right Alt with left Ctrl: it types characters, it is no Alt key.
bool isAltGr(DWORD state) {
    return (state & RIGHT_ALT_PRESSED) && (state & LEFT_CTRL_PRESSED);
}

Modifier modifierOf(DWORD state) {
    if (isAltGr(state)) {
        return Modifier::none;
    }
    if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) {
        return Modifier::alt;
    }
    if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) {
        return (state & SHIFT_PRESSED) ? Modifier::shift : Modifier::ctrl;
    }
    return (state & SHIFT_PRESSED) ? Modifier::shift : Modifier::none;
}

bool ctrlAndShift(DWORD state) {
    return !isAltGr(state) && (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) &&
           (state & SHIFT_PRESSED);
}

std::optional<KeyStroke> extended(int scan) {
    return KeyStroke{0, static_cast<std::uint8_t>(scan)};
}

std::optional<KeyStroke> functionKey(std::uint8_t scan, DWORD state) {
    const int key = scan <= scanF10 ? scan - scanF1 : 10 + scan - scanF11;  // 0..11
    if (ctrlAndShift(state)) {
        return std::nullopt;
    }
    return extended(functionKeyScan(key, modifierOf(state)));
}

// Alt with a key of the main block: the letters give their own scan code, the digit row
// 120 on; the rest give nothing.
std::optional<KeyStroke> altKey(std::uint8_t scan) {
    const bool letter =
        (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50);
    if (letter) {
        return extended(scan);
    }
    if (scan >= scan1 && scan <= scanEquals) {
        return extended(firstAltDigitScan + scan - scan1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<KeyStroke> pcKeyStroke(const KEY_EVENT_RECORD& event) {
    const auto scan = static_cast<std::uint8_t>(event.wVirtualScanCode);
    const DWORD state = event.dwControlKeyState;
    const char32_t character = event.uChar.UnicodeChar;
    if (!event.bKeyDown) {
        // A character typed as Alt with keypad digits arrives as Alt goes up.
        if (event.wVirtualKeyCode == VK_MENU && character != 0) {
            if (const auto code = codePage437Code(character)) {
                return KeyStroke{*code, 0};
            }
        }
        return std::nullopt;
    }
    if ((scan >= scanF1 && scan <= scanF10) || scan == scanF11 || scan == scanF12) {
        return functionKey(scan, state);
    }
    const Modifier modifier = modifierOf(state);
    for (const EditingKeyScans& key : editingKeys) {
        if (key.alone != scan) {
            continue;
        }
        if (modifier == Modifier::alt) {
            // Alt with the keypad's own digits composes a character instead.
            return (state & ENHANCED_KEY) ? extended(key.withAlt) : std::nullopt;
        }
        if (character == 0) {
            return extended(modifier == Modifier::ctrl ? key.withCtrl : key.alone);
        }
    }
    if (modifier == Modifier::alt) {
        return altKey(scan);
    }
    if (character == U'\t' && (state & SHIFT_PRESSED)) {
        return extended(scanTab);
    }
    if (character == 0) {
        // Ctrl+2 is the PC's character 0; Shift, Ctrl, Alt and the lock keys alone give nothing.
        return scan == scan2 && modifier == Modifier::ctrl ? extended(scan2) : std::nullopt;
    }
    if (const auto code = codePage437Code(character)) {
        return KeyStroke{*code, scan};
    }
    return std::nullopt;
}

}  // namespace korvalin
