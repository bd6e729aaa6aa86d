// The scan codes a PC keyboard gives the keys that have no character code, for every host's
// key poll.
#pragma once

#include <cstdint>

namespace korvalin {

// The key held with a function key or an editing key. The PC has no code for Ctrl+Shift with
// a function key.
enum class Modifier { none, shift, ctrl, alt };

// F1..F12 (`key` 0..11) alone or with `modifier`.
constexpr std::uint8_t functionKeyScan(int key, Modifier modifier) {
    constexpr int firstOfTen[] = {59, 84, 94, 104};
    constexpr int firstOfEleven[] = {133, 135, 137, 139};
    const auto group = static_cast<int>(modifier);
    return static_cast<std::uint8_t>(key < 10 ? firstOfTen[group] + key
                                              : firstOfEleven[group] + key - 10);
}

// The cursor and editing keys: alone (or with Shift), with Ctrl, with Alt.
struct EditingKeyScans {
    std::uint8_t alone;
    std::uint8_t withCtrl;
    std::uint8_t withAlt;
};
inline constexpr EditingKeyScans editingKeys[] = {
    {71, 119, 151},  // Home
    {72, 141, 152},  // Up
    {73, 132, 153},  // PgUp
    {75, 115, 155},  // Left
    {77, 116, 157},  // Right
    {79, 117, 159},  // End
    {80, 145, 160},  // Down
    {81, 118, 161},  // PgDn
    {82, 146, 162},  // Ins
    {83, 147, 163},  // Del
};

// Alt with the digit row, 1..9, 0, - and =, gives the scan codes from this one on.
constexpr std::uint8_t firstAltDigitScan = 120;

}  // namespace korvalin
