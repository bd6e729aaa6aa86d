// The POSIX terminal over curses, in memory: frames held back for a terminal that is behind,
// the window followed, the terminal given back once and only when it is the program's.
#include "platform/posix/curses_terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The interface asks for a keyboard, but these tests look only at what is sent to the terminal.
class NoKeys final : public Keyboard {
  public:
    bool keyWaiting() override { return false; }
    KeyStroke takeKey() override { return {}; }
};

// What the terminal did, a line a call that changes something.
struct CursesState {
    std::vector<std::string> log;
    // Three rows of four columns, the same size as the frames from frameWith().
    TerminalSize started{3, 4};
    std::optional<TerminalSize> window;  // none: the terminal reports no size
    bool foreground = true;
    bool behind = false;
    // The callback the terminal registered through passOutput(). A test calls it to play the
    // moment when a slow terminal has taken its output.
    std::function<void()> caughtUp;
};

// Records calls in a CursesState that it only refers to. The CursesTerminal owns this object, so
// the state has to live outside it for a test to read the log after the terminal is destroyed.
class FakeCurses final : public CursesCalls {
  public:
    explicit FakeCurses(CursesState& state) : state_(state) {}

    TerminalSize startedSize() override { return state_.started; }
    Keyboard& keyboard() override { return keys_; }
    // A blank cell is logged with two spaces at its end, the separator and the character itself,
    // as in "cell 1,2  ".
    void putCell(int row, int column, const Cell& cell) override {
        note("cell " + std::to_string(row) + "," + std::to_string(column) + " " +
             static_cast<char>(cell.character));
    }
    void placeCursor(CursorPosition cursor) override {
        note("cursor at " + std::to_string(cursor.row) + "," + std::to_string(cursor.column));
    }
    void setCursorVisible(bool visible) override {
        note(visible ? "cursor shown" : "cursor hidden");
    }
    void update(bool whole) override { note(whole ? "update whole" : "update"); }
    std::optional<TerminalSize> windowSize() override { return state_.window; }
    bool resize(TerminalSize size) override {
        note("resize " + std::to_string(size.rows) + "x" + std::to_string(size.columns));
        return true;
    }
    bool inTheForeground() override { return state_.foreground; }
    void takeModes() override { note("program modes"); }
    void giveBack(CursorPosition cursor) override {
        note("give back at " + std::to_string(cursor.row) + "," + std::to_string(cursor.column));
    }
    void armCrashRestore() override { note("arm"); }
    void disarmCrashRestore() override { note("disarm"); }
    void passOutput(std::function<void()> caughtUp) override {
        state_.caughtUp = std::move(caughtUp);
    }
    bool behind() override { return state_.behind; }
    // A terminal that is not behind reports at once that it has caught up; one that is behind
    // stays silent until the test calls the callback.
    void passOn() override {
        if (!state_.behind && state_.caughtUp)
            state_.caughtUp();
    }

  private:
    void note(std::string line) { state_.log.push_back(std::move(line)); }

    CursesState& state_;
    NoKeys keys_;
};

struct PosixCursesTerminal : testing::Test {
    std::unique_ptr<CursesTerminal> open() {
        auto terminal = std::make_unique<CursesTerminal>(std::make_unique<FakeCurses>(curses));
        // Drops what the constructor logged, so that a test sees only its own calls.
        curses.log.clear();
        return terminal;
    }
    // Rows and columns count from 1, so the character goes into the top left cell.
    static DisplayMemory frameWith(char character) {
        DisplayMemory screen(3, 4);
        screen.at(1, 1).character = static_cast<std::uint8_t>(character);
        return screen;
    }

    CursesState curses;
};

TEST_F(PosixCursesTerminal, TheModesAreTakenBeforeACrashCanRestoreThem) {
    const auto terminal = std::make_unique<CursesTerminal>(std::make_unique<FakeCurses>(curses));
    // ElementsAre checks the order too: arming first would fail.
    EXPECT_THAT(curses.log, ElementsAre("program modes", "arm"));
    EXPECT_EQ(terminal->size().rows, 3);
    EXPECT_EQ(terminal->size().columns, 4);
}

TEST_F(PosixCursesTerminal, ATerminalThatIsBehindGetsOnlyTheNewestFrameOnceItHasCaughtUp) {
    const auto terminal = open();
    curses.behind = true;
    // While the terminal is behind, cells and cursor position still go to curses, but the update
    // and the cursor's visibility are held back. The second frame replaces the first as the one
    // waiting, so only its visible cursor is sent.
    terminal->present(frameWith('A'), {1, 1}, false);
    terminal->present(frameWith('B'), {2, 2}, true);
    EXPECT_THAT(curses.log,
                ElementsAre("cell 1,1 A", "cursor at 1,1", "cell 1,1 B", "cursor at 2,2"))
        << "a frame went to a terminal that had not taken the last one";
    curses.log.clear();
    curses.behind = false;
    curses.caughtUp();
    EXPECT_THAT(curses.log, ElementsAre("cursor shown", "update"));
    curses.log.clear();
    // Nothing is waiting any more, so a second report must send nothing.
    curses.caughtUp();
    EXPECT_THAT(curses.log, IsEmpty()) << "a frame was sent twice";
}

// On a large window an update costs curses milliseconds even when nothing changed, and the
// download's pauses show the screen often: a frame the terminal already has is not sent again.
TEST_F(PosixCursesTerminal, AFrameTheTerminalAlreadyHasIsNotSentAgain) {
    // The first frame sets the state that the table starts from. Its rows depend on their order,
    // as each is compared with the frame before it.
    const auto terminal = open();
    terminal->present(frameWith('A'), {1, 1}, false);
    const struct {
        const char* what;
        CursorPosition cursor;
        bool visible;
        std::vector<std::string> sent;
    } frames[] = {
        {"the same frame", {1, 1}, false, {}},
        {"the cursor moved", {2, 3}, false, {"cursor at 2,3", "update"}},
        {"the cursor shown", {2, 3}, true, {"cursor at 2,3", "cursor shown", "update"}},
        {"the same frame again", {2, 3}, true, {}},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.what);
        curses.log.clear();
        terminal->present(frameWith('A'), frame.cursor, frame.visible);
        EXPECT_EQ(curses.log, frame.sent);
    }
    // A redraw may leave the cursor anywhere: the next frame places it again.
    terminal->redrawAll();
    curses.log.clear();
    // The cursor is at the same place and still visible, yet its position is sent again; its
    // visibility is not.
    terminal->present(frameWith('A'), {2, 3}, true);
    EXPECT_THAT(curses.log, ElementsAre("cursor at 2,3", "update"));
}

TEST_F(PosixCursesTerminal, AWindowMadeSmallerShowsTheCellsThatFitAndAllOnceLargerAgain) {
    const auto terminal = open();
    terminal->present(frameWith('A'), {1, 1}, false);
    curses.log.clear();
    // One row of two columns leaves 2 of the 12 cells to redraw.
    curses.window = TerminalSize{1, 2};
    terminal->redrawAll();
    EXPECT_THAT(curses.log, ElementsAre("program modes", "resize 1x2", "cell 1,1 A", "cell 1,2  ",
                                        "update whole"));
    curses.log.clear();
    DisplayMemory changed = frameWith('A');
    changed.at(3, 4).character = 'Z';
    // Cell 3,4 lies outside the window, so it is remembered but not drawn. The cursor asked for at
    // 3,4 is held to the last row and column that fit, 1,2.
    terminal->present(changed, {3, 4}, false);
    EXPECT_THAT(curses.log, ElementsAre("cursor at 1,2", "update"))
        << "a cell outside the window was drawn, or the cursor left it";
    curses.log.clear();
    curses.window = TerminalSize{3, 4};
    terminal->redrawAll();
    // Modes, resize, 3 x 4 = 12 cells and the whole update make 15 entries. The cells take indexes
    // 2 to 13, so the last, 3,4, is at 13. ASSERT stops the test before a shorter log is indexed.
    ASSERT_EQ(curses.log.size(), 15u) << testing::PrintToString(curses.log);
    EXPECT_EQ(curses.log[1], "resize 3x4");
    EXPECT_EQ(curses.log[13], "cell 3,4 Z") << "the cell kept while hidden is not shown";
}

TEST_F(PosixCursesTerminal, TheTerminalIsGivenBackOnceAndOnlyWhileItIsTheProgramsToChange) {
    {
        const auto terminal = open();
        // A position beyond the 3x4 screen is brought back to its last cell, 3,4. The inner braces
        // destroy the terminal before the log is checked, so two calls and the destructor together
        // may give the terminal back only once.
        terminal->restore({9, 9});
        terminal->restore({1, 1});
    }
    EXPECT_THAT(curses.log, ElementsAre("disarm", "give back at 3,4", "disarm"));

    curses.log.clear();
    {
        const auto terminal = open();
        curses.foreground = false;
        // In the background neither suspending, redrawing nor destruction may take the modes or
        // give the terminal back. The frame's cell and cursor still reach curses, but no update
        // follows to put them on the screen.
        terminal->suspend({1, 1});
        terminal->redrawAll();
        terminal->present(frameWith('A'), {1, 1}, false);
    }
    EXPECT_THAT(curses.log, ElementsAre("cell 1,1 A", "cursor at 1,1", "disarm"))
        << "a terminal in another group's foreground was changed";
}

}  // namespace
}  // namespace korvalin
