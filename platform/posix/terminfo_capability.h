// What tigetstr answers for a string capability, read the same way by the terminal, the choice
// of its type and the keyboard.
#pragma once

namespace korvalin {

// Whether the terminal has the capability: tigetstr gives null for one it lacks and -1 for a
// name that is no string capability.
inline bool isCapability(const char* sequence) {
    return sequence != nullptr && sequence != reinterpret_cast<const char*>(-1);
}

}  // namespace korvalin
