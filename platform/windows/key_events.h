// Console key events turned into the keys of a PC keyboard.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/keyboard.h"

namespace korvalin {

// The (character, scan code) pair a PC gives for the key the event reports, once per
// repeat; none for a key that gives nothing on the PC (a key going up, Shift alone, a
// character code page 437 lacks, Ctrl+Shift with a function key). The console's virtual
// scan codes are the PC's own; only keys whose PC scan code changes with Shift, Ctrl or Alt
// are looked up.
std::optional<KeyStroke> pcKeyStroke(const KEY_EVENT_RECORD& event);

}  // namespace korvalin
