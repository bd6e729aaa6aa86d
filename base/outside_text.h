// Text from outside the program (a device's name, TERM, what sysfs, /proc and the command line
// hold), made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace korvalin {

// `text` with every control character (C0, DEL, and C1 as UTF-8 writes it) shown as ls -b
// shows it in a name: \n, \t, \033, so none can move the cursor, clear the screen or start a
// line of its own. Every other byte stays as it is.
std::string escapedControls(std::string_view text);

}  // namespace korvalin
