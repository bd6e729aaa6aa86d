// Screen expectations as tables: each entry says what a run of cells reads and how it is
// coloured, and a failure names the entry and shows the whole screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_session.h"

namespace korvalin::e2e {

inline constexpr int kAnyColour = -2;

struct ScreenText {
    int row;
    int column;
    std::string text;             // ASCII, one cell per character
    int foreground = kAnyColour;  // a PC colour 0-15, -1 for the terminal's default
    int background = kAnyColour;
};

inline void expectScreen(const TerminalSession& session, const std::vector<ScreenText>& table) {
    for (const auto& entry : table) {
        SCOPED_TRACE("row " + std::to_string(entry.row) + " column " +
                     std::to_string(entry.column) + " \"" + entry.text + "\"");
        int count = static_cast<int>(entry.text.size());
        EXPECT_EQ(session.textAt(entry.row, entry.column, count), entry.text) << session.dump();
        for (int i = 0; i < count; ++i) {
            auto cell = session.cell(entry.row, entry.column + i);
            if (entry.foreground != kAnyColour) {
                EXPECT_EQ(cell.pcForeground(), entry.foreground) << "column " << entry.column + i;
            }
            if (entry.background != kAnyColour) {
                EXPECT_EQ(cell.pcBackground(), entry.background) << "column " << entry.column + i;
            }
        }
    }
}

}  // namespace korvalin::e2e
