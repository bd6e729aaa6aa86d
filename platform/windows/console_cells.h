// The display memory as the cells of a console screen buffer.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/display_memory.h"

namespace korvalin {

// The cell's glyph, with the PC attribute byte as the console's attribute: the console's
// colour numbers are the PC's own.
CHAR_INFO consoleCell(const Cell& cell);

// One row's cells from firstColumn on, counted from 0 as the console counts.
struct ConsoleRowSpan {
    SHORT row;
    SHORT firstColumn;
    std::vector<CHAR_INFO> cells;
};

// What to write so the console shows `next`: per row, the cells from the first that changed
// since `shown` to the last that did; every cell when nothing has been shown yet.
std::vector<ConsoleRowSpan> changedSpans(const std::optional<DisplayMemory>& shown,
                                         const DisplayMemory& next);

}  // namespace korvalin
