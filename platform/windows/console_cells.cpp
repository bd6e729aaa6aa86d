/*
 * Compares the frame last shown with the next one and gives at most one run of console cells per
 * row. Rows without a change give nothing, so an unchanged screen yields an empty list.
 */
#include "platform/windows/console_cells.h"

#include "platform/code_page_437.h"

namespace korvalin {

CHAR_INFO consoleCell(const Cell& cell) {
    CHAR_INFO info{};
    // Every glyph of code page 437 lies in the Basic Multilingual Plane: one UTF-16 unit.
    info.Char.UnicodeChar = static_cast<WCHAR>(codePage437Glyph(cell.character));
    info.Attributes = cell.attribute;
    return info;
}

std::vector<ConsoleRowSpan> changedSpans(const std::optional<DisplayMemory>& shown,
                                         const DisplayMemory& next) {
    // A frame of another size can't be compared cell by cell, so it is sent whole.
    const bool all = !shown || shown->rows() != next.rows() || shown->columns() != next.columns();
    std::vector<ConsoleRowSpan> spans;
    for (int row = 1; row <= next.rows(); ++row) {
        // Columns count from 1, so 0 means no change found yet.
        int first = 0;
        int last = 0;
        for (int column = 1; column <= next.columns(); ++column) {
            if (all || shown->at(row, column) != next.at(row, column)) {
                first = first == 0 ? column : first;
                last = column;
            }
        }
        if (first == 0) {
            continue;
        }
        ConsoleRowSpan span{static_cast<SHORT>(row - 1), static_cast<SHORT>(first - 1), {}};
        // Unchanged cells between two changes are sent too: changes in columns 3 and 7 give
        // firstColumn 2 and five cells.
        for (int column = first; column <= last; ++column) {
            span.cells.push_back(consoleCell(next.at(row, column)));
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

}  // namespace korvalin
