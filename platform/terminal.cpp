/*
 * Cuts a reported terminal size to the supported maximum and refuses one too small for the screen.
 */
#include "platform/terminal.h"

#include <algorithm>

namespace korvalin {

TerminalSize withinLargest(TerminalSize size) {
    // A size of 1200 by 80 becomes 1000 by 80.
    return {std::min(size.rows, largestTerminal.rows),
            std::min(size.columns, largestTerminal.columns)};
}

void refuseIfSmaller(const std::string& what, TerminalSize size, TerminalSize smallest) {
    // One short dimension is enough to refuse; a size equal to the smallest passes.
    if (size.rows < smallest.rows || size.columns < smallest.columns) {
        throw TerminalRefused{"korvalin: " + what + " is " + std::to_string(size.rows) +
                              " rows by " + std::to_string(size.columns) +
                              " columns; the screen needs at least " +
                              std::to_string(smallest.rows) + " rows and " +
                              std::to_string(smallest.columns) + " columns"};
    }
}

}  // namespace korvalin
