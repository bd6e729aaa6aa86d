// Terminal keys as curses reports them, turned into the keys of a PC keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/keyboard.h"

namespace korvalin {

// A key that curses knows only by the terminal's extended name (kUP5, kDC3, ...).
struct ExtendedKeyName {
    const char* name;
    std::uint8_t scan;
};

// The extended names worth looking up, with the PC scan code of each.
const std::vector<ExtendedKeyName>& extendedKeyNames();

// The code curses gives one of those keys on this terminal.
struct ExtendedKeyCode {
    int code;
    std::uint8_t scan;
};

// Scan code of a key with no PC meaning; the key poll drops it.
constexpr std::uint8_t unmappedScan = 0xFF;

class KeyMap {
  public:
    explicit KeyMap(std::vector<ExtendedKeyCode> extendedCodes)
        : extendedCodes_(std::move(extendedCodes)) {}

    // A value getch returned: a byte 0..255 or a KEY_* code.
    KeyStroke fromCode(int code) const;
    // Escape followed at once by `code`: an Alt key, when the PC has one for it.
    std::optional<KeyStroke> altWith(int code) const;

  private:
    std::vector<ExtendedKeyCode> extendedCodes_;
};

}  // namespace korvalin
