/*
 * Drives TextConsole through its colour, cursor and print calls and compares the cells, the
 * attribute and the cursor it ends up with. Printed text goes to the display memory, or to a
 * TextSink when the console is given one, and in that case the screen stays as it was. Two ways of
 * writing are told apart: printText() and printNumber() place whole items and scroll rows above
 * the last one, while writeDirect() goes character by character and scrolls the whole screen.
 * Refused calls are compared with a snapshot taken before them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "console/text_console.h"
#include "console_fakes.h"

namespace korvalin {
namespace {

using fakes::CapturedOutput;
using fakes::QueuedKeyboard;
using fakes::rowText;

constexpr TerminalSize pcScreen{25, 80};

// The console as the program leaves it after its first two steps: blank, blue, cursor home.
class BlueScreen : public ::testing::Test {
  protected:
    // The colours have to be set first, because clearing fills the cells with the attribute in
    // force: 7 on 1 gives 0x17. The test framework builds a new fixture for each test, so no test
    // sees what another one printed.
    BlueScreen() {
        console.setColours(7, 1);
        console.clearScreen();
    }

    // Declared before the console, which keeps using it: members are built in this order and
    // destroyed in the reverse one.
    QueuedKeyboard keyboard;
    TextConsole console{pcScreen, {1, 1}, keyboard};
};

// Colours are held beside the attribute because the attribute loses part of them: backgrounds 1
// and 9 both show as 1. The defaulted comparison covers each member, the cells included.
struct ConsoleState {
    DisplayMemory screen;
    int foreground, background, border, attribute, row, column;
    bool visible;
    friend bool operator==(const ConsoleState&, const ConsoleState&) = default;
};

// The values fill ConsoleState by position, so their order must follow its members.
ConsoleState stateOf(const TextConsole& console) {
    return {console.screen(),       console.foreground(),       console.background(),
            console.border(),       console.currentAttribute(), console.cursorRow(),
            console.cursorColumn(), console.cursorVisible()};
}

// The cursor handed to the constructor is kept as it is when it lies inside the window, here row 7
// of rows 1 to 24.
TEST(ConsoleStart, InitialSettingsAndCursorFromTheDisplay) {
    QueuedKeyboard keyboard;
    const TextConsole console{pcScreen, {7, 12}, keyboard};
    EXPECT_EQ(console.foreground(), 7);
    EXPECT_EQ(console.background(), 0);
    EXPECT_EQ(console.border(), 0);
    EXPECT_EQ(console.currentAttribute(), 0x07);
    EXPECT_EQ(console.windowTop(), 1);
    EXPECT_EQ(console.windowBottom(), 24);
    EXPECT_FALSE(console.cursorVisible());
    EXPECT_EQ(console.cursorRow(), 7);
    EXPECT_EQ(console.cursorColumn(), 12);
}

// The window ends one row above the last, at 29 of 30 rows, so a start on row 30 is moved to 29.
// The column is kept.
TEST(ConsoleStart, CursorOnTheLastRowStartsOneRowHigher) {
    QueuedKeyboard keyboard;
    const TextConsole console{{30, 100}, {30, 4}, keyboard};
    EXPECT_EQ(console.windowBottom(), 29);
    EXPECT_EQ(console.cursorRow(), 29);
    EXPECT_EQ(console.cursorColumn(), 4);
}

TEST_F(BlueScreen, ClearingBlanksEveryCellInTheAttributeAndHomesTheCursor) {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            // ASSERT leaves the test at the first wrong cell, so a failed clear does not report up
            // to 2000 of them.
            ASSERT_EQ(console.screen().at(row, column), (Cell{' ', 0x17})) << row << "," << column;
        }
    }
    EXPECT_EQ(console.cursorRow(), 1);
    EXPECT_EQ(console.cursorColumn(), 1);

    // Clearing homes the cursor but leaves its visibility alone, which is why it is made visible
    // here first.
    console.placeCursor(12, 40, 1);
    console.clearScreen();
    EXPECT_EQ(console.cursorRow(), 1);
    EXPECT_EQ(console.cursorColumn(), 1);
    EXPECT_TRUE(console.cursorVisible());
}

TEST(ConsoleColours, AcceptedSettingsAndTheirAttribute) {
    using std::nullopt;
    // In the attribute, a foreground of 16 or more sets the top bit, the background's low three
    // bits come next and the foreground's low four bits last. For 20 on 9 that is 0x80 + 0x10 +
    // 0x04 = 0x94. The border is not part of it.
    const struct {
        std::optional<int> foreground, background, border;
        int expectForeground, expectBackground, expectBorder, attribute;
    } cases[] = {
        {7, 1, nullopt, 7, 1, 0, 0x17},
        {20, 9, nullopt, 20, 9, 0, 0x94},  // blinking red; background 9 shows as 1
        {31, 15, 15, 31, 15, 15, 0xFF},
        {0, 0, 0, 0, 0, 0, 0x00},
        {16, nullopt, nullopt, 16, 0, 0, 0x80},
        {nullopt, 6, nullopt, 7, 6, 0, 0x67},  // the foreground kept
        {nullopt, nullopt, 4, 7, 0, 4, 0x07},  // the border alone
    };
    for (const auto& c : cases) {
        // A new console for each case makes a left-out argument fall back on the starting 7, 0 and
        // 0, not on the case before.
        QueuedKeyboard keyboard;
        TextConsole console{pcScreen, {1, 1}, keyboard};
        console.setColours(c.foreground, c.background, c.border);
        EXPECT_EQ(console.foreground(), c.expectForeground);
        EXPECT_EQ(console.background(), c.expectBackground);
        EXPECT_EQ(console.border(), c.expectBorder);
        EXPECT_EQ(console.currentAttribute(), c.attribute)
            << c.foreground.value_or(-99) << "," << c.background.value_or(-99);
    }
}

TEST_F(BlueScreen, NewColoursReachOnlyWhatIsWrittenAfterThem) {
    console.printText("ab");
    console.setColours(20, 9);
    console.printText("c");
    console.setColours(std::nullopt, 2);  // keeps the blinking red
    console.printText("d");
    EXPECT_EQ(console.screen().at(1, 1).attribute, 0x17);
    EXPECT_EQ(console.screen().at(1, 3).attribute, 0x94);
    // Leaving out the foreground keeps 20 with its blink: 0x80 + 0x20 + 0x04 = 0xA4.
    EXPECT_EQ(console.screen().at(1, 4).attribute, 0xA4);
    // Column 5 was not printed on, so it still has the attribute of the clearing.
    EXPECT_EQ(console.screen().at(1, 5).attribute, 0x17);
}

// A refused call fails with error 5 and changes nothing at all.
void expectRefused(TextConsole& console, const std::function<void(TextConsole&)>& call,
                   const std::string& what) {
    // The snapshot must be taken before the call, so that a call that changes something and then
    // fails is noticed.
    const ConsoleState before = stateOf(console);
    try {
        call(console);
        // This failure does not end the function, so the comparison below still runs after a call
        // that was wrongly accepted.
        ADD_FAILURE() << what << " was accepted";
    } catch (const OperationFailed& failure) {
        EXPECT_EQ(failure.number, error::illegalFunctionCall) << what;
    }
    EXPECT_TRUE(stateOf(console) == before) << what << " changed the console";
}

TEST_F(BlueScreen, BadColourArgumentsAreRefused) {
    using std::nullopt;
    // Foregrounds run from 0 to 31, backgrounds and borders from 0 to 15. Leaving out all three is
    // refused too. In the last case the 7 is valid, but it must not take effect when the border
    // after it is refused.
    const struct {
        std::optional<int> foreground, background, border;
    } cases[] = {
        {32, 1, nullopt},
        {7, 16, nullopt},
        {-1, 1, nullopt},
        {7, 1, 16},
        {256, 1, nullopt},
        {7, -32768, nullopt},
        {nullopt, nullopt, nullopt},
        {7, nullopt, -1},
    };
    // Colours that differ from the valid values in the table, and some text, let a half-applied
    // call show up. The cases can share one console because each must leave it unchanged.
    console.setColours(4, 2);
    console.printText("kept");
    for (const auto& c : cases) {
        expectRefused(
            console,
            [&](TextConsole& con) { con.setColours(c.foreground, c.background, c.border); },
            "setColours(" + std::to_string(c.foreground.value_or(-99)) + "," +
                std::to_string(c.background.value_or(-99)) + "," +
                std::to_string(c.border.value_or(-99)) + ")");
    }
}

TEST_F(BlueScreen, CursorPlacement) {
    using std::nullopt;
    // Row 25 is accepted although the window ends at row 24.
    const struct {
        std::optional<int> row, column, visible;
        int expectRow, expectColumn;
        bool expectVisible;
    } cases[] = {
        {25, 1, 0, 25, 1, false},
        {24, 80, 1, 24, 80, true},
        {1, 3, 0, 1, 3, false},
        {nullopt, 7, nullopt, 5, 7, false},  // left-out arguments keep their values
        {9, nullopt, 1, 9, 10, true},
        {nullopt, nullopt, nullopt, 5, 10, false},
    };
    for (const auto& c : cases) {
        // Each case starts from row 5, column 10 and a hidden cursor, the values expected wherever
        // an argument is left out.
        console.placeCursor(5, 10, 0);
        const DisplayMemory before = console.screen();
        console.placeCursor(c.row, c.column, c.visible);
        const std::string what = "placeCursor(" + std::to_string(c.row.value_or(-99)) + "," +
                                 std::to_string(c.column.value_or(-99)) + "," +
                                 std::to_string(c.visible.value_or(-99)) + ")";
        EXPECT_EQ(console.cursorRow(), c.expectRow) << what;
        EXPECT_EQ(console.cursorColumn(), c.expectColumn) << what;
        EXPECT_EQ(console.cursorVisible(), c.expectVisible) << what;
        EXPECT_TRUE(console.screen() == before) << what << " changed a cell";
    }
}

// Text on row 6 gives row 7 even with the cursor back on row 2. Text on row 25 gives 25, as no row
// lies below it.
TEST_F(BlueScreen, TheRowBelowTheTextIsFoundFromTheCellsNotTheCursor) {
    const auto rowOfIt = [&] { return console.belowTheText().row; };
    EXPECT_EQ(console.belowTheText().column, 1);
    EXPECT_EQ(rowOfIt(), 1) << "blank screen";
    console.placeCursor(6, 3, 0);
    console.printText("Press");
    console.placeCursor(2, 1, 0);
    EXPECT_EQ(rowOfIt(), 7);
    console.placeCursor(25, 80, 0);
    console.printText("x");
    EXPECT_EQ(rowOfIt(), 25) << "text on the last row";
}

TEST_F(BlueScreen, BadCursorArgumentsAreRefused) {
    using std::nullopt;
    // Rows run from 1 to 25, columns from 1 to 80, and visibility is 0 or 1. Column 81 cannot be
    // asked for, though printing can leave the cursor there.
    const struct {
        std::optional<int> row, column, visible;
    } cases[] = {
        {0, 1, 0},    {26, 1, 0}, {1, 0, 0},   {1, 81, 0},  {1, 1, 2},
        {1, 1, -1},   {-1, 1, 0}, {256, 1, 0}, {3, 3, 256}, {nullopt, 81, nullopt},
        {3, 3, 1000},
    };
    console.placeCursor(5, 10, 1);
    for (const auto& c : cases) {
        expectRefused(
            console, [&](TextConsole& con) { con.placeCursor(c.row, c.column, c.visible); },
            "placeCursor(" + std::to_string(c.row.value_or(-99)) + "," +
                std::to_string(c.column.value_or(-99)) + "," +
                std::to_string(c.visible.value_or(-99)) + ")");
    }
}

// With 43 rows the window ends at 42, so rows 42 and 43 are both accepted and 44 is off the
// screen. Row 25 is an ordinary row here, which leaves column 81 as the reason for the second
// refusal.
TEST(ConsoleCursor, RowsOutsideTheWindowOtherThanTheLastAreRefused) {
    QueuedKeyboard keyboard;
    TextConsole console{{43, 80}, {1, 1}, keyboard};
    console.placeCursor(43, 1, 0);
    console.placeCursor(42, 1, 0);
    expectRefused(
        console, [](TextConsole& con) { con.placeCursor(44, 1, 0); }, "row 44");
    expectRefused(
        console, [](TextConsole& con) { con.placeCursor(25, 81, 0); }, "column 81");
}

// The length of an expected text sets how many cells are read, so a trailing blank in it checks
// that nothing was written behind the item. A cursorColumn of 81 means a full line.
struct PrintCase {
    const char* name;
    std::function<void(TextConsole&)> draw;
    // Row, first column, the text there.
    std::vector<std::tuple<int, int, std::string>> expectRows;
    int cursorRow, cursorColumn;
};

TEST_F(BlueScreen, PrintingPlacesItemsByTheRoomLeftOnTheLine) {
    const std::string ten = "0123456789";
    const std::string hundred = std::string(80, 'a') + std::string(20, 'b');
    const std::vector<PrintCase> cases = {
        {"time row",
         [](TextConsole& c) {
             // The text takes columns 3 to 8, the numbers 9 to 11, 13 to 15 and 17 to 19 with
             // their blanks, and the colons 12 and 16. The cursor ends on column 20.
             c.placeCursor(3, 3, 0);
             c.printText("Time  ");
             c.printNumber(9);
             c.printText(":");
             c.printNumber(5);
             c.printText(":");
             c.printNumber(7);
         },
         {{3, 1, "  Time   9 : 5 : 7  "}},
         3,
         20},
        {"a shorter redraw leaves the tail of the earlier one",
         [](TextConsole& c) {
             // The first time ends with 59 in columns 20 and 21. The second is two columns shorter
             // and ends with a blank in column 20, so the old 9 in column 21 stays.
             for (const auto& [h, m, s] : {std::tuple{14, 59, 59}, std::tuple{15, 0, 0}}) {
                 c.placeCursor(3, 3, 0);
                 c.printText("Time  ");
                 c.printNumber(static_cast<std::int16_t>(h));
                 c.printText(":");
                 c.printNumber(static_cast<std::int16_t>(m));
                 c.printText(":");
                 c.printNumber(static_cast<std::int16_t>(s));
             }
         },
         {{3, 3, "Time   15 : 0 : 0 9  "}},
         3,
         21},
        {"a number then a text starting with a blank",
         [](TextConsole& c) {
             c.placeCursor(8, 1, 0);
             c.printText(" Seconds.");
             c.printNumber(7);
             c.printText(" Downloaded");
         },
         {{8, 1, " Seconds. 7  Downloaded "}},
         8,
         24},
        {"an item ending in the last column stays; the next starts a row lower",
         [&](TextConsole& c) {
             c.placeCursor(5, 71, 0);
             c.printText(ten);
             c.printText("x");
         },
         {{5, 71, ten}, {6, 1, "x "}},
         6,
         2},
        {"a line end after a full line moves down one row only",
         [&](TextConsole& c) {
             // The cursor waits in column 81 of row 5 after the text, so the line end goes to row
             // 6 and not on to row 7.
             c.placeCursor(5, 71, 0);
             c.printText(ten);
             c.endLine();
             c.printText("y");
         },
         {{5, 71, ten}, {6, 1, "y "}},
         6,
         2},
        {"a full line's cursor stands behind the last column",
         [&](TextConsole& c) {
             c.placeCursor(5, 71, 0);
             c.printText(ten);
         },
         {{5, 71, ten}, {6, 1, std::string(80, ' ')}},
         5,
         81},
        {"an item too long for the rest of the line moves whole",
         [&](TextConsole& c) {
             // Six columns are left from 75 on and the text needs ten, so row 5 stays blank.
             c.placeCursor(5, 75, 0);
             c.printText(ten);
         },
         {{5, 1, std::string(80, ' ')}, {6, 1, ten + " "}},
         6,
         11},
        {"an item longer than a line wraps from column 1",
         [&](TextConsole& c) {
             c.placeCursor(5, 1, 0);
             c.printText(hundred);
         },
         {{5, 1, hundred.substr(0, 80)}, {6, 1, hundred.substr(80) + " "}},
         6,
         21},
        {"an item longer than a line printed mid-line starts a row lower",
         [&](TextConsole& c) {
             // Even a text that must be split is not begun in the six columns left: its first 80
             // characters go to row 6 and the other 20 to row 7.
             c.placeCursor(5, 75, 0);
             c.printText(hundred);
         },
         {{5, 75, "      "}, {6, 1, hundred.substr(0, 80)}, {7, 1, hundred.substr(80) + " "}},
         7,
         21},
        {"an empty text changes nothing, not even a full line's cursor",
         [&](TextConsole& c) {
             // The empty item must not trigger the move to row 6 that the full line is waiting
             // for.
             c.placeCursor(5, 71, 0);
             c.printText(ten);
             c.printText("");
         },
         {{5, 71, ten}, {6, 1, " "}},
         5,
         81},
        {"a number too long for the rest of the line moves whole",
         [](TextConsole& c) {
             // Five columns are left and the number takes seven, counting its trailing blank.
             // Splitting it would leave digits on two rows.
             c.placeCursor(5, 76, 0);
             c.printNumber(-32768);
         },
         {{5, 76, "     "}, {6, 1, "-32768  "}},
         6,
         8},
        {"an item that does not fit on row 24 scrolls the window",
         [&](TextConsole& c) {
             // The ten characters do not fit in the six columns left on row 24, the bottom of the
             // window. The window moves up, which takes "old" to row 23, and the text starts in
             // column 1 of the freed row.
             c.placeCursor(24, 1, 0);
             c.printText("old");
             c.placeCursor(24, 75, 0);
             c.printText(ten);
         },
         {{23, 1, "old "}, {24, 1, ten + " "}},
         24,
         11},
    };
    for (const PrintCase& c : cases) {
        // The cases share the console, so the clearing removes the text of the one before. No case
        // changes the colours.
        console.clearScreen();
        c.draw(console);
        for (const auto& [row, column, text] : c.expectRows) {
            EXPECT_EQ(
                rowText(console.screen(), row, column, column + static_cast<int>(text.size()) - 1),
                text)
                << c.name << ", row " << row;
        }
        EXPECT_EQ(console.cursorRow(), c.cursorRow) << c.name;
        EXPECT_EQ(console.cursorColumn(), c.cursorColumn) << c.name;
    }
}

// 14 on 4 gives 0x4E for the two cells written. The cell behind them keeps the 0x17 of the
// clearing.
TEST_F(BlueScreen, PrintedCharactersCarryTheCurrentAttribute) {
    console.setColours(14, 4);
    console.placeCursor(3, 3, 0);
    console.printText("Hi");
    EXPECT_EQ(console.screen().at(3, 3), (Cell{'H', 0x4E}));
    EXPECT_EQ(console.screen().at(3, 4), (Cell{'i', 0x4E}));
    EXPECT_EQ(console.screen().at(3, 5), (Cell{' ', 0x17}));
}

TEST_F(BlueScreen, LineEnds) {
    // A line end on row 24 or row 25 scrolls the window and leaves the cursor on row 24. Elsewhere
    // it just moves the cursor down.
    const struct {
        const char* name;
        int row, column;
        bool scrolls;
        int expectRow;
    } cases[] = {
        {"inside the window", 10, 40, false, 11},
        {"after a full line", 5, 81, false, 6},
        {"on the window's bottom row", 24, 5, true, 24},
        {"on the last row", 25, 5, true, 24},
    };
    for (const auto& c : cases) {
        // The colours are set anew because the case before left 4 on 2 in force.
        console.setColours(7, 1);
        console.clearScreen();
        // The marked rows show how far a scroll reaches: row 2 must arrive on row 1 and row 24 on
        // row 23, while row 25 stays put.
        for (int row : {1, 2, 24, 25}) {
            console.placeCursor(row, 1, 0);
            console.printText("row " + std::to_string(row));
        }
        console.setColours(4, 2);  // what a scroll blanks the freed row with
        // placeCursor() refuses column 81, so the full line is made by printing 80 characters.
        if (c.column == 81) {
            console.placeCursor(c.row, 1, 0);
            console.printText(std::string(80, '='));
        } else {
            console.placeCursor(c.row, c.column, 0);
        }
        // Taken after the cursor is set up, so that the comparison covers the line end alone.
        const DisplayMemory before = console.screen();
        console.endLine();

        EXPECT_EQ(console.cursorRow(), c.expectRow) << c.name;
        EXPECT_EQ(console.cursorColumn(), 1) << c.name;
        EXPECT_EQ(rowText(console.screen(), 25, 1, 6), "row 25") << c.name;
        if (!c.scrolls) {
            EXPECT_TRUE(console.screen() == before) << c.name;
            continue;
        }
        EXPECT_EQ(rowText(console.screen(), 1, 1, 5), "row 2") << c.name;
        EXPECT_EQ(rowText(console.screen(), 23, 1, 6), "row 24") << c.name;
        for (int column = 1; column <= 80; ++column) {
            // The freed row takes the colours in force at the scroll, 4 on 2, and not those of the
            // rows around it.
            ASSERT_EQ(console.screen().at(24, column), (Cell{' ', 0x24})) << c.name;
        }
    }
}

TEST(ConsoleRedirected, PrintsGoToTheOutputWithCrLfAndTheirOwnLineCount) {
    QueuedKeyboard keyboard;
    CapturedOutput output;
    // The sink as fourth argument is what sends printed items away from the screen.
    TextConsole console{pcScreen, {1, 1}, keyboard, &output};
    console.setColours(7, 1);
    console.clearScreen();
    console.placeCursor(15, 3, 0);
    const DisplayMemory blue = console.screen();

    console.printText("  Current Time and Date downloaded");
    console.endLine();
    EXPECT_EQ(output.text, "  Current Time and Date downloaded\r\n");

    output.text.clear();
    console.printText(std::string(76, 'a'));
    // 76 + 6 is more than 80, so a line break goes out before the number.
    console.printNumber(1234);  // 6 characters: 4 left on the line
    // 6 + 74 fills the 80 columns exactly. The break is held back until "c" needs a place, as on
    // the screen.
    console.printText(std::string(74, 'b'));
    console.printText("c");
    EXPECT_EQ(output.text, std::string(76, 'a') + "\r\n 1234 " + std::string(74, 'b') + "\r\nc");

    output.text.clear();
    console.endLine();
    // The line end has set the count back to the first column, so the break comes after 80
    // characters and 20 follow it.
    console.printText(std::string(100, 'd'));
    EXPECT_EQ(output.text, "\r\n" + std::string(80, 'd') + "\r\n" + std::string(20, 'd'));

    // The breaks are counted apart from the screen, so neither its cells nor its cursor may have
    // moved.
    EXPECT_TRUE(console.screen() == blue);
    EXPECT_EQ(console.cursorRow(), 15);
    EXPECT_EQ(console.cursorColumn(), 3);
}

TEST(ConsoleRedirected, ScreenOperationsStillActOnTheScreen) {
    QueuedKeyboard keyboard;
    CapturedOutput output;
    TextConsole console{pcScreen, {1, 1}, keyboard, &output};
    console.setColours(7, 1);
    console.clearScreen();
    console.placeCursor(6, 3, 1);
    EXPECT_EQ(console.screen().at(25, 80), (Cell{' ', 0x17}));
    EXPECT_EQ(console.cursorRow(), 6);
    EXPECT_TRUE(console.cursorVisible());
    // Colours, clearing and cursor moves send no bytes to the output.
    EXPECT_EQ(output.text, "");
}

TEST_F(BlueScreen, DirectOutputWritesAtTheCursorKeepingTheCellsColours) {
    console.placeCursor(15, 3, 0);
    console.printText("  Current Time and Date downloaded");
    console.endLine();
    console.setColours(14, 4);
    // The line end left the cursor on row 16, so the leading line break puts the message on row 17
    // and the closing one moves to row 18. The letters keep the 0x17 of their cells although 14 on
    // 4 is set.
    console.writeDirect("\r\nDevice unavailable in module KORVALIN\r\n");

    EXPECT_EQ(rowText(console.screen(), 17, 1, 38), "Device unavailable in module KORVALIN ");
    EXPECT_EQ(console.screen().at(17, 1), (Cell{'D', 0x17}));
    EXPECT_EQ(console.cursorRow(), 18);
    EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(BlueScreen, DirectOutputWrapsAtTheRightEdge) {
    console.placeCursor(5, 79, 0);
    // printText() would move these four characters whole to row 6. Direct output splits them, two
    // on each row.
    console.writeDirect("abcd");
    EXPECT_EQ(rowText(console.screen(), 5, 79, 80), "ab");
    EXPECT_EQ(rowText(console.screen(), 6, 1, 3), "cd ");
    EXPECT_EQ(console.cursorRow(), 6);
    EXPECT_EQ(console.cursorColumn(), 3);

    // A line the screen writer filled: the direct output continues below it.
    console.placeCursor(8, 71, 0);
    console.printText("0123456789");
    console.writeDirect("e");
    EXPECT_EQ(console.screen().at(9, 1).character, 'e');
    console.placeCursor(8, 71, 0);
    console.printText("0123456789");
    // The carriage return and line feed after a full line end on row 9, not on row 10.
    console.writeDirect("\r\n");
    EXPECT_EQ(console.cursorRow(), 9);
    EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(BlueScreen, DirectLineFeedOnTheLastRowScrollsTheWholeScreen) {
    console.placeCursor(1, 1, 0);
    console.printText("top");
    console.placeCursor(25, 1, 0);
    console.printText("bottom");
    console.setColours(7, 2);
    // A direct line feed on row 25 moves that row up too, which a line end from endLine() does
    // not. "top" leaves the screen, "bottom" goes to row 24, and the freed row is blanked in 7 on
    // 2, 0x27.
    console.writeDirect("\r\nprompt");

    EXPECT_EQ(rowText(console.screen(), 24, 1, 7), "bottom ");
    EXPECT_EQ(rowText(console.screen(), 25, 1, 7), "prompt ");
    EXPECT_EQ(console.screen().at(25, 80), (Cell{' ', 0x27}));
    EXPECT_EQ(rowText(console.screen(), 1, 1, 3), "   ");
    EXPECT_EQ(console.cursorRow(), 25);
    EXPECT_EQ(console.cursorColumn(), 7);
}

// Direct output already carries its own line breaks, so the bytes must arrive exactly as passed,
// with none added.
TEST(ConsoleRedirected, DirectOutputGoesToTheOutputUnchanged) {
    QueuedKeyboard keyboard;
    CapturedOutput output;
    TextConsole console{pcScreen, {1, 1}, keyboard, &output};
    console.clearScreen();
    const DisplayMemory before = console.screen();
    console.writeDirect("\r\nIllegal function call\r\n");
    EXPECT_EQ(output.text, "\r\nIllegal function call\r\n");
    EXPECT_TRUE(console.screen() == before);
    EXPECT_EQ(console.cursorRow(), 1);
}

}  // namespace
}  // namespace korvalin
