// The harness checked against small shell programs whose output is known, so a fault in the
// harness is not mistaken for one in korvalin.
#include "terminal_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "screen_checks.h"
#include "temporary_directory.h"

namespace korvalin::e2e {
namespace {

using namespace std::chrono_literals;

// Upper bound for waits that are expected to succeed. They return as soon as their condition
// holds, so the length costs time only in a failing run.
constexpr Timeout kDeadline = 10s;

// `sh` is found through PATH and, not being korvalin, needs no port in its environment. The other
// options keep their defaults, so tests that don't set a size draw on 25 rows by 80 columns.
SessionOptions shell(const std::string& script) {
    return {.argv = {"sh", "-c", script}};
}

// Runs the script to its end and returns the session for inspection.
std::unique_ptr<TerminalSession> runToEnd(SessionOptions options) {
    // Held by pointer because a session can be neither copied nor moved: declaring its copy
    // operations deleted also leaves it without move operations.
    auto session = std::make_unique<TerminalSession>(std::move(options));
    auto status = session->waitForExit(kDeadline);
    // A run still going at the deadline gives nullopt, which differs from 0 and so fails here too.
    // The check must be an EXPECT, as ASSERT cannot be used in a function that returns a value;
    // the caller goes on with the session either way.
    EXPECT_EQ(status, 0) << session->dump();
    return session;
}

using support::TemporaryDirectory;

TEST(PcColours, MapBothWaysBetweenPcAndTerminalOrder) {
    struct Case {
        int pc;
        int terminal;
    };
    // The conversion swaps bit 0 with bit 2 and leaves green and the intensity bit alone: PC 9 is
    // 1001 and becomes 1100, 12; PC 14 is 1110 and becomes 1011, 11. Values such as 2, 5 and 15
    // have both bits equal and map to themselves.
    const Case cases[] = {{0, 0}, {1, 4}, {2, 2},  {3, 6},  {4, 1},   {5, 5},  {6, 3},
                          {7, 7}, {8, 8}, {9, 12}, {12, 9}, {14, 11}, {15, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE("PC colour " + std::to_string(c.pc));
        EXPECT_EQ(terminalIndexOfPcColour(c.pc), c.terminal);
        EXPECT_EQ(pcColourOf({TerminalColour::Kind::indexed, c.terminal}), c.pc);
    }
    // Index 16 is the first palette entry after the sixteen PC colours. The default colour on the
    // next line has no PC number either, although it usually looks like one of them.
    EXPECT_EQ(pcColourOf({TerminalColour::Kind::indexed, 16}), -1);
    EXPECT_EQ(pcColourOf({}), -1);
    EXPECT_THROW(terminalIndexOfPcColour(16), std::out_of_range);
}

TEST(TerminalSession, ReadsCellsDrawnWithEscapeSequences) {
    auto session =
        runToEnd(shell("printf '\\033[2J\\033[H\\033[37;44mAB\\033[3;5H\\033[1;5;93;41mC\\033[0m"
                       "\\033[4;1H\\033[38;5;12;48;5;0mD\\033[38;2;0;0;0;48;2;1;2;3mE\\033[0mF'"));
    // Each entry is row, column, text, foreground and background in PC numbers. SGR 37;44 is
    // terminal 7 on 4, so PC 7 on 1; 93;41 is terminal 11 on 1, so PC 14 on 4; 38;5;12 gives PC 9.
    // F follows a reset, so both its colours are the default, -1.
    expectScreen(*session, {
                               {1, 1, "AB", 7, 1},
                               {3, 5, "C", 14, 4},
                               {4, 1, "D", 9, 0},
                               {4, 3, "F", -1, -1},
                           });
    auto bright = session->cell(3, 5);
    EXPECT_TRUE(bright.bold);
    EXPECT_TRUE(bright.blink);
    EXPECT_FALSE(session->cell(1, 1).bold);
    auto rgb = session->cell(4, 2);
    EXPECT_EQ(rgb.text, U'E');
    EXPECT_EQ(rgb.foreground.kind, TerminalColour::Kind::rgb);
    EXPECT_EQ(rgb.pcForeground(), 0);   // black is in the palette
    EXPECT_EQ(rgb.pcBackground(), -1);  // this one is not
    EXPECT_EQ(session->cell(2, 1).text, U' ');
}

TEST(TerminalSession, RowTextKeepsOrTrimsTrailingBlanksAndDecodesUtf8) {
    // The octal pair 303 251 is the UTF-8 form of é: two bytes but one cell, so the word fills
    // columns 3 to 6 and the two printed spaces columns 7 and 8.
    SessionOptions options = shell("printf '\\033[2;3Hcaf\\303\\251  '");
    options.columns = 12;
    options.environment["LC_ALL"] = "C.UTF-8";
    auto session = runToEnd(options);
    EXPECT_EQ(session->rowText(2), "  café");
    // Twelve cells in all: two blanks, four letters, the two printed spaces and four cells never
    // written. Trimming makes no difference between printed spaces and unwritten cells.
    EXPECT_EQ(session->rowText(2, Trailing::keep), "  café      ");
    EXPECT_EQ(session->cell(2, 6).text, U'é');
    // Row 26 is one past the default 25 rows, and column 13 one past the 12 set above.
    EXPECT_THROW(session->rowText(26), std::out_of_range);
    EXPECT_THROW(session->cell(1, 13), std::out_of_range);
}

TEST(TerminalSession, TracksCursorPositionAndVisibility) {
    struct Case {
        std::string script;
        CursorPosition cursor;
        bool visible;
    };
    // ?25l hides the cursor and ?25h shows it again. The second case parks it in the bottom right
    // corner, the last valid position; the third moves it by plain text and control characters
    // instead of an addressing sequence.
    const Case cases[] = {
        {"printf '\\033[?25l\\033[16;1H'", {16, 1}, false},
        {"printf '\\033[?25l\\033[25;80H\\033[?25h'", {25, 80}, true},
        {"printf 'ab\\r\\n'", {2, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto session = runToEnd(shell(c.script));
        EXPECT_EQ(session->cursor(), c.cursor);
        EXPECT_EQ(session->cursorVisible(), c.visible);
    }
}

TEST(TerminalSession, KeepsTheNormalScreenAfterTheAlternateOneIsLeft) {
    // ?1049h switches to the alternate screen and ?1049l back, so "alt" is drawn at the home
    // position without overwriting "main". The ever-used flag must survive the switch back, while
    // the active flag must not.
    auto session = runToEnd(shell("printf 'main\\033[?1049h\\033[Halt\\033[?1049l'"));
    EXPECT_EQ(session->rowText(1), "main");
    EXPECT_TRUE(session->alternateScreenEverUsed());
    EXPECT_FALSE(session->alternateScreenActive());

    auto plain = runToEnd(shell("printf main"));
    EXPECT_FALSE(plain->alternateScreenEverUsed());
}

TEST(TerminalSession, ReportsExitCodesAndSignals) {
    struct Case {
        std::string script;
        int status;
    };
    // `$$` is the shell's own process id, so the program itself dies of the signal. SIGTERM is 15,
    // for example, and is reported as 143.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -HUP $$", 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TerminalSession session(shell(c.script));
        EXPECT_EQ(session.waitForExit(kDeadline), c.status);
        EXPECT_TRUE(session.exited());
    }
}

TEST(TerminalSession, SignalEndsARunningProgram) {
    // `exec` puts sleep in the shell's place under the same process id, so no child is left behind
    // when the signal ends that process.
    TerminalSession session(shell("printf ready; exec sleep 60"));
    ASSERT_TRUE(session.waitForRowContaining(1, "ready", kDeadline)) << session.dump();
    EXPECT_FALSE(session.exited());
    EXPECT_GT(session.pid(), 0);
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kDeadline), 128 + SIGTERM);
}

TEST(TerminalSession, WaitGivesUpAtTheDeadlineOrWhenTheProgramHasGone) {
    // Sleeps far longer than both 50 ms waits, so each has to end at its deadline. The destructor
    // then kills the program.
    TerminalSession running(shell("exec sleep 60"));
    EXPECT_FALSE(running.waitFor([] { return false; }, 50ms));
    EXPECT_EQ(running.waitForExit(50ms), std::nullopt);

    TerminalSession ended(shell("printf done"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ended.waitForRowContaining(1, "never shown", 30s));
    // The wait was allowed 30 s, so returning within 10 s shows that it stopped because the
    // terminal was closed and not because time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(ended.rowText(1), "done");
}

TEST(TerminalSession, SendsKeysAsRawBytes) {
    // In raw mode the line discipline passes Ctrl+C and Escape through as characters.
    TerminalSession session(
        shell("stty raw -echo; printf ready; "
              "bytes=$(dd bs=1 count=4 2>/dev/null | od -An -tx1); "
              "printf '\\r\\n%s' \"$bytes\""));
    // "ready" is printed after stty has finished, so seeing it proves raw mode is on. Keys sent
    // earlier could meet the default line settings, where 0x03 raises SIGINT instead of being
    // read.
    ASSERT_TRUE(session.waitForRowContaining(1, "ready", kDeadline)) << session.dump();
    session.sendKeys(std::string("\x03\x1b \x1a", 4));
    ASSERT_EQ(session.waitForExit(kDeadline), 0) << session.dump();
    // od writes a space before each byte, hence the leading one. The script prints \r as well as
    // \n because raw mode turns off output processing, and a bare \n would not return to column 1.
    EXPECT_EQ(session.rowText(2), " 03 1b 20 1a") << session.dump();
}

// ESC[6n asks for the cursor position, and the answer ESC[3;7R is six bytes, the count dd blocks
// for. The script drops the leading ESC with `${reply#?}` so that the rest prints as text instead
// of acting as a sequence. Without an answer the run would last until the deadline.
TEST(TerminalSession, AnswersTerminalQueries) {
    TerminalSession session(
        shell("stty raw -echo; printf '\\033[3;7H\\033[6n'; "
              "reply=$(dd bs=1 count=6 2>/dev/null); printf '\\033[1;1H%s' \"${reply#?}\""));
    ASSERT_EQ(session.waitForExit(kDeadline), 0) << session.dump();
    EXPECT_EQ(session.rowText(1), "[3;7R") << session.dump();
}

TEST(TerminalSession, RemembersTheModesTheProgramLeft) {
    struct Case {
        std::string script;
        bool canonical;
        bool echo;
    };
    // The first case leaves the settings alone, the second leaves them changed, and the third
    // changes and restores them, so what counts is the state at exit and not whether it was ever
    // altered.
    const Case cases[] = {
        {"true", true, true},
        {"stty -icanon -echo", false, false},
        {"stty raw -echo; stty sane", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto session = runToEnd(shell(c.script));
        EXPECT_TRUE(session->initialModes().c_lflag & ICANON);
        EXPECT_TRUE(session->initialModes().c_lflag & ECHO);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(session->finalModes().has_value());
        EXPECT_EQ((session->finalModes()->c_lflag & ICANON) != 0, c.canonical);
        EXPECT_EQ((session->finalModes()->c_lflag & ECHO) != 0, c.echo);
    }
}

TEST(TerminalSession, ShowsModesWhileTheProgramRuns) {
    TerminalSession session(shell("stty -icanon; printf ready; exec sleep 60"));
    // The text comes after stty, so the modes read next already include its change. The final
    // modes stay empty because sleep is still running.
    ASSERT_TRUE(session.waitForRowContaining(1, "ready", kDeadline));
    EXPECT_FALSE(session.currentModes().c_lflag & ICANON);
    EXPECT_FALSE(session.finalModes().has_value());
}

TEST(TerminalSession, RedirectsStandardOutputWhileTheTerminalStaysTheController) {
    TemporaryDirectory directory;
    auto file = directory.path() / "out.txt";
    // /dev/tty opens the controlling terminal wherever standard output goes. Each word must
    // therefore turn up in one place only: row 1 holding just "tty" shows that "out" did not reach
    // the screen.
    const std::string script = "printf out; printf tty > /dev/tty";

    SessionOptions toFile = shell(script);
    toFile.standardOutput = Redirect::file(file);
    auto session = runToEnd(toFile);
    std::ifstream written(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "out");
    EXPECT_EQ(session->rowText(1), "tty");

    SessionOptions toPipe = shell(script);
    toPipe.standardOutput = Redirect::pipe();
    session = runToEnd(toPipe);
    EXPECT_EQ(session->standardOutputText(), "out");
    EXPECT_EQ(session->rowText(1), "tty");
}

TEST(TerminalSession, RedirectsStandardInputFromAFile) {
    TemporaryDirectory directory;
    auto file = directory.path() / "keys.txt";
    std::ofstream(file) << "from the file";
    // `test -t 0` succeeds when standard input is a terminal, so the prefix is printed only if the
    // redirection took effect.
    SessionOptions options = shell("test -t 0 || printf 'not a tty: '; cat");
    options.standardInput = Redirect::file(file);
    auto session = runToEnd(options);
    EXPECT_EQ(session->rowText(1), "not a tty: from the file");
}

TEST(TerminalSession, FeedsAndEndsStandardInputThroughAPipe) {
    SessionOptions options = shell("read line; printf 'got %s;' \"$line\"; cat; printf end");
    options.standardInput = Redirect::pipe();
    TerminalSession session(options);
    session.writeStandardInput("first\n");
    // `read` stops at the newline, so this answer shows that input arrives while the pipe is still
    // open. `cat` then runs until end of input, and "end" can appear only after
    // closeStandardInput().
    ASSERT_TRUE(session.waitForRowContaining(1, "got first;", kDeadline)) << session.dump();
    session.writeStandardInput("rest");
    session.closeStandardInput();
    ASSERT_EQ(session.waitForExit(kDeadline), 0);
    EXPECT_EQ(session.rowText(1), "got first;restend");
}

TEST(TerminalSession, GivesTheProgramTheTerminalTypeAndSize) {
    // An inherited LINES would override the terminal's own size in curses programs.
    ::setenv("LINES", "10", 1);
    // `stty size` prints rows, then columns, as the terminal reports them. `tput lines` prefers
    // LINES from the environment, so a leaked value would make the last number 10 instead of 30.
    SessionOptions options =
        shell("printf '%s %s %s' \"$TERM\" \"$(stty size)\" \"$(tput lines)\"");
    options.rows = 30;
    options.columns = 100;
    options.term = "screen";
    auto session = runToEnd(options);
    ::unsetenv("LINES");
    EXPECT_EQ(session->rowText(1), "screen 30 100 30");
}

TEST(TerminalSession, UnderstandsTheSequencesOfCommonTerminalTypes) {
    // tput takes its sequences from the entry for TERM, so one script exercises each type's own
    // set. `cup` counts from 0, making 2 4 row 3, column 5. Terminal colours 1 on 4 are PC 4 on 1.
    const std::string script =
        "tput clear; tput cup 2 4; tput setaf 1; tput setab 4; printf X; tput sgr0; "
        "tput civis";
    for (const char* term : {"xterm-256color", "tmux-256color", "screen", "linux"}) {
        SCOPED_TRACE(term);
        SessionOptions options = shell(script);
        options.term = term;
        auto session = runToEnd(options);
        expectScreen(*session, {{3, 5, "X", 4, 1}});
        EXPECT_EQ(session->cursor(), (CursorPosition{3, 6}));
        EXPECT_FALSE(session->cursorVisible());
    }
}

TEST(TerminalSession, BuildsTheEnvironmentAndWorkingDirectory) {
    TemporaryDirectory directory;
    ::setenv("KORVALIN_COM2", "/dev/null", 1);
    ::setenv("KORVALIN_E2E_DROPPED", "inherited", 1);
    // `${NAME-unset}` prints "unset" only for a variable that does not exist, which tells a
    // removed variable from an empty one.
    SessionOptions options = shell(
        "printf '%s|%s|%s|%s|%s' \"$KORVALIN_COM1\" \"${KORVALIN_COM2-unset}\" "
        "\"${KORVALIN_E2E_DROPPED-unset}\" \"$ADDED\" \"$(pwd)\"");
    options.environment["ADDED"] = "yes";
    options.unset = {"KORVALIN_E2E_DROPPED"};
    options.workingDirectory = directory.path();
    // Wide enough to keep the port path and a long directory name on row 1, where the default 80
    // columns might wrap them.
    options.columns = 200;
    auto session = runToEnd(options);
    ::unsetenv("KORVALIN_COM2");
    ::unsetenv("KORVALIN_E2E_DROPPED");
    EXPECT_EQ(session->rowText(1), std::string(kMissingPort) + "|unset|unset|yes|" +
                                       std::filesystem::canonical(directory.path()).string());
}

// What the program sees of this machine's serial ports, lock files and libfaketime state:
// nothing, or what the test gives it; and what it leaves there stays in its namespace.
TEST(TerminalSession, KeepsTheProgramToItself) {
    const std::string folders = "/run/lock /dev/shm /sys/class/tty";
    // `ls -A` also lists dot files but leaves out . and .., so an empty folder prints exactly [].
    // The brackets follow the order of the list above.
    const std::string list = "for f in " + folders + "; do printf '[%s]' \"$(ls -A $f)\"; done";
    {
        SCOPED_TRACE("folders of its own");
        // The process id keeps test runs going on at the same time from using the same name, so a
        // file found outside can be blamed on this run.
        const std::string left = "korvalin-harness-" + std::to_string(::getpid());
        auto session =
            runToEnd(shell(list + "; touch /run/lock/" + left + " /dev/shm/" + left + "; id -u"));
        // `id -u` has to print the test's own user id: having a namespace of its own must not make
        // the program appear to run as another user.
        EXPECT_EQ(session->rowText(1), "[][][]" + std::to_string(::getuid()));
        EXPECT_FALSE(std::filesystem::exists("/run/lock/" + left));
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + left));
    }
    {
        SCOPED_TRACE("the test's folders");
        TemporaryDirectory ttyClass;
        TemporaryDirectory runLock;
        std::filesystem::create_directory(ttyClass.path() / "ttyUSB0");
        std::ofstream(runLock.path() / "LCK..ttyUSB0") << "      4242\n";
        SessionOptions options = shell(list);
        options.ttyClass = ttyClass.path();
        options.runLock = runLock.path();
        auto session = runToEnd(options);
        EXPECT_EQ(session->rowText(1), "[LCK..ttyUSB0][][ttyUSB0]");
    }
}

TEST(TerminalSession, RefusesKorvalinWithoutATestPort) {
    ::setenv("KORVALIN_COM1", "/dev/inherited-port", 1);
    // Both a bare name and a full path must be refused. The inherited port set above doesn't
    // count, nor does an empty value in the options. invalid_argument is a logic_error, so a
    // failed start, which throws runtime_error, could not pass for the refusal.
    for (const std::string program : {"korvalin", "/any/where/korvalin"}) {
        SCOPED_TRACE(program);
        EXPECT_THROW(TerminalSession({.argv = {program}}), std::invalid_argument);
        SessionOptions empty{.argv = {program}};
        empty.environment["KORVALIN_COM1"] = "";
        EXPECT_THROW(TerminalSession{empty}, std::invalid_argument);
    }
    ::unsetenv("KORVALIN_COM1");
}

TEST(TerminalSession, ReportsAProgramThatCannotStart) {
    EXPECT_THROW(TerminalSession({.argv = {"/nonexistent/program"}}), std::runtime_error);
    SessionOptions badDirectory = shell("true");
    badDirectory.workingDirectory = "/nonexistent/directory";
    EXPECT_THROW(TerminalSession{badDirectory}, std::runtime_error);
    SessionOptions badInput = shell("true");
    badInput.standardInput = Redirect::file("/nonexistent/input");
    // std::system_error derives from std::runtime_error, so this narrower check still agrees with
    // what the constructor promises.
    EXPECT_THROW(TerminalSession{badInput}, std::system_error);
}

TEST(TerminalSession, FakesTheProgramsClock) {
    // The seconds are left out because this clock keeps running. Starting at :03 leaves 57 seconds
    // before the printed minute would change.
    SessionOptions running = shell("date '+%Y-%m-%d %H:%M'");
    running.fakeTime("2024-03-09 14:05:03");
    EXPECT_EQ(runToEnd(running)->rowText(1), "2024-03-09 14:05");

    // Two separate date processes must read the same instant down to the nanosecond, so the clock
    // may neither advance between them nor pick up a fraction of a second.
    SessionOptions standing = shell("date +%S.%N; date +%S.%N");
    standing.fakeTime("2024-03-09 14:05:03", false);
    auto session = runToEnd(standing);
    EXPECT_EQ(session->rowText(1), "03.000000000");
    EXPECT_EQ(session->rowText(2), "03.000000000");
}

}  // namespace
}  // namespace korvalin::e2e
