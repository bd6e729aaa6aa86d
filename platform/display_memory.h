// The text display: a grid of character cells, each a character code and a PC colour
// attribute. The console writes it; the host terminal shows it.
#pragma once

#include <cstdint>
#include <vector>

namespace korvalin {

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink

    friend bool operator==(const Cell&, const Cell&) = default;
};

// Rows and columns count from 1, as on the screen.
class DisplayMemory {
  public:
    DisplayMemory(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    Cell& at(int row, int column) { return cells_[index(row, column)]; }
    const Cell& at(int row, int column) const { return cells_[index(row, column)]; }

    friend bool operator==(const DisplayMemory&, const DisplayMemory&) = default;

  private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>((row - 1) * columns_ + (column - 1));
    }

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
};

}  // namespace korvalin
