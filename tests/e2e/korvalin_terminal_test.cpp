// korvalin at the edges of its terminal and its standard handles: closed descriptors, no
// controlling terminal, terminals of every kind, signals that stop and continue it, a reader
// that stops reading, and crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

// korvalin started by bash running `script`, in which "$0" is korvalin; a script that
// downloads gives it "--settle 0", as korvalinOn does.
SessionOptions korvalinThroughShell(const std::string& port, const std::string& script) {
    SessionOptions options = korvalinOn(port);
    options.argv = {"bash", "-c", script, korvalinPath()};
    return options;
}

// The state letter of /proc/PID/stat ('T' when stopped), or 0 when it has gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() ? 0 : line[nameEnd + 2];
}

// Until `condition` holds, looking every 50 ms, for what may show nowhere on the terminal.
bool waitLooking(TerminalSession& session, const std::function<bool()>& condition,
                 Timeout timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        session.waitFor([] { return false; }, 50ms);
    }
    return true;
}

// The first child of `parent`, once it has one.
std::optional<pid_t> firstChild(TerminalSession& session, pid_t parent) {
    std::optional<pid_t> child;
    const std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    waitLooking(
        session,
        [&] {
            std::ifstream children(path);
            pid_t pid = 0;
            if (children >> pid) {
                child = pid;
            }
            return child.has_value();
        },
        kStartDeadline);
    return child;
}

bool inRawMode(const TerminalSession& session) {
    return (session.currentModes().c_lflag & (ICANON | ECHO)) == 0;
}

// A closed standard handle is taken by /dev/null before anything else is opened, so neither
// the port nor any other descriptor of the program lands on it. These runs keep the real
// clock: libfaketime would take the closed handles for its shared memory before korvalin
// starts, and korvalin, writing its text there and reading it back, would find the blank
// after "The" a space bar.
TEST(KorvalinHandles, AClosedStandardHandleReadsAndWritesNothing) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        std::string script;
        bool takesKeys;  // the space bar reaches it, so it downloads
        int status;
    };
    const Case cases[] = {
        {"input closed", "exec \"$0\" <&-", false, 3},
        {"output closed", "exec \"$0\" --settle 0 >&-", true, 0},
        {"error output closed", "exec \"$0\" --settle 0 2>&-", true, 0},
        {"input and output closed, no controlling terminal", "exec setsid -w \"$0\" <&- >&-", false,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPort port;
        SessionOptions options{.argv = {"bash", "-c", c.script, korvalinPath()}};
        options.environment["KORVALIN_COM1"] = port.devicePath();
        TerminalSession session(options);
        if (c.takesKeys) {
            // With standard output closed the text goes there, not to the screen: the first
            // frame's colours and cursor are all the terminal shows.
            ASSERT_TRUE(
                session.waitFor([&] { return session.bytesReceived() > 0; }, kStartDeadline))
                << session.dump();
            EXPECT_EQ(answerPrompt(session, " "), c.status) << session.dump();
        } else {
            EXPECT_EQ(session.waitForExit(kStartDeadline), c.status) << session.dump();
        }
        // The six clock bytes and nothing else: no screen text went down the line.
        EXPECT_EQ(port.received().size(), c.takesKeys ? 6u : 0u) << port.received();
        EXPECT_TRUE(portFree(port.devicePath()));
        expectModesRestored(session);
    }
}

// With no terminal of its own (setsid, standard output in a file), korvalin reads its keys
// from the terminal on standard input, as that terminal delivers them: a line at a time, its
// modes left as they are.
TEST(KorvalinHandles, WithoutAControllingTerminalTheKeysComeFromStandardInput) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    TemporaryDirectory directory;
    const std::string output = directory.file("output");
    HeldPort port;
    SessionOptions options =
        korvalinThroughShell(port.devicePath(), "exec setsid -w \"$0\" --settle 0 >\"$1\"");
    options.argv.push_back(output);
    TerminalSession session(options);
    const KilledAtTheEnd korvalin(firstChild(session, session.pid()));
    // The text goes to the file.
    ASSERT_TRUE(waitLooking(
        session, [&] { return readFile(output).find(kPrompt) != std::string::npos; },
        kStartDeadline))
        << readFile(output);
    EXPECT_FALSE(inRawMode(session));
    session.sendKeys(" \r");
    EXPECT_EQ(session.waitForExit(kDownloadDeadline), 0) << readFile(output);
    EXPECT_EQ(port.received().size(), 6u);
    EXPECT_NE(readFile(output).find(kCompletion), std::string::npos) << readFile(output);
    expectModesRestored(session);
}

bool screenContains(const TerminalSession& session, const std::string& text) {
    for (int row = 1; row <= session.rows(); ++row) {
        if (session.rowText(row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Every TERM a user may bring: the known types are used as they are, a type this system has
// no description of is drawn for a standard one and named after the end, and one that cannot
// place the cursor is refused before the port is opened.
TEST(KorvalinTerminalType, DrawsOnEveryTerminalThatCanPlaceTheCursor) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        std::optional<std::string> term;  // nothing: TERM unset
        std::string colorTerm;            // COLORTERM, empty for none
        bool runs;
        bool colours;      // the blue screen shows
        std::string note;  // the line on standard error after the end, or the refusal
    };
    // Names no system has, so the machine's own descriptions (ncurses-term) change nothing.
    const std::string unknown = "korvalin-unknown-terminal";
    const std::string unknownXterm = "xterm-korvalin-unknown";
    const std::string unknownAlacritty = "alacritty-korvalin-unknown";
    const std::string unknownFoot = "foot-korvalin-unknown";
    const auto noDescription = [](const std::string& name) {
        return "korvalin: this system has no description of the terminal \"" + name + "\"";
    };
    const std::string exactOne = "; Debian's ncurses-term package may hold the exact one";
    const std::string forVt100 =
        "; the screen was drawn for vt100 (no colours, the cursor left visible)";
    const std::string forXterm = "; the screen was drawn for xterm-256color";
    const Case cases[] = {
        {"unset", std::nullopt, "truecolor", true, false, "korvalin: TERM is not set" + forVt100},
        {"empty", "", "", true, false, "korvalin: TERM is not set" + forVt100},
        {"unknown", unknown, "", true, false, noDescription(unknown) + forVt100 + exactOne},
        {"unknown, 24-bit colour", unknown, "truecolor", true, true,
         noDescription(unknown) + forXterm + exactOne},
        {"unknown, xterm-like", unknownXterm, "", true, true,
         noDescription(unknownXterm) + forXterm + exactOne},
        {"unknown alacritty", unknownAlacritty, "", true, true,
         noDescription(unknownAlacritty) + forXterm + exactOne},
        {"unknown foot", unknownFoot, "", true, true,
         noDescription(unknownFoot) + forXterm + exactOne},
        // Its control characters would act on the terminal after the end.
        {"unknown, with control characters", "vt\x1b[2J\nx", "", true, false,
         noDescription("vt\\033[2J\\nx") + forVt100 + exactOne},
        {"dumb", "dumb", "", false, false,
         "korvalin: the terminal \"dumb\" cannot place the cursor or clear the screen; the "
         "screen needs one that can"},
        {"vt100", "vt100", "", true, false, ""},
        {"linux", "linux", "", true, true, ""},
        {"screen", "screen", "", true, true, ""},
        {"xterm-256color", "xterm-256color", "", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPort port;
        SessionOptions options =
            c.term ? korvalinOn(port.devicePath())
                   : korvalinThroughShell(port.devicePath(), "unset TERM; exec \"$0\" --settle 0");
        options.term = c.term.value_or("xterm-256color");
        options.environment["COLORTERM"] = c.colorTerm;
        TerminalSession session(options);
        if (!c.runs) {
            EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
            EXPECT_EQ(session.transcript(), c.note + "\r\n");
            EXPECT_TRUE(port.received().empty());
            EXPECT_TRUE(portFree(port.devicePath()));
            continue;
        }
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        EXPECT_EQ(session.rowText(1), "  " + kTitle) << session.dump();
        EXPECT_EQ(session.cell(25, 80).pcBackground() == 1, c.colours) << session.dump();
        // Every type here with colours can hide the cursor too; vt100 can do neither.
        EXPECT_EQ(session.cursorVisible(), !c.colours) << session.dump();
        EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
        EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
        EXPECT_EQ(port.received().size(), 6u);
        const std::string& written = session.transcript();
        if (c.note.empty()) {
            EXPECT_EQ(written.find("korvalin:"), std::string::npos) << written;
        } else {
            EXPECT_TRUE(written.ends_with(c.note + "\r\n")) << written;
        }
        EXPECT_TRUE(session.cursorVisible());
        expectModesRestored(session);
    }
}

// Descriptions made with tic for the test alone: a printing terminal, and two screens that lack
// one of the two things the screen needs. Each is refused before the port is opened.
TEST(KorvalinTerminalType, RefusesADescriptionThatCannotPlaceTheCursorOrClear) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    TemporaryDirectory folder;
    {
        std::ofstream source(folder.file("refused.ti"));
        source << "korvalin-hc|a printing terminal,\n\thc, cols#80,\n"
                  "korvalin-no-cup|a screen that cannot place the cursor,\n"
                  "\tcols#80, lines#25, clear=\\E[H\\E[2J,\n"
                  "korvalin-no-clear|a screen that cannot clear,\n"
                  "\tcols#80, lines#25, cup=\\E[%i%p1%d;%p2%dH,\n";
    }
    const std::string terminfo = folder.file("terminfo");
    ASSERT_EQ(std::system(("tic -x -o " + terminfo + " " + folder.file("refused.ti")).c_str()), 0);
    for (const std::string name : {"korvalin-hc", "korvalin-no-cup", "korvalin-no-clear"}) {
        SCOPED_TRACE(name);
        HeldPort port;
        SessionOptions options = korvalinOn(port.devicePath());
        options.term = name;
        options.environment["TERMINFO"] = terminfo;
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        EXPECT_EQ(session.transcript(), "korvalin: the terminal \"" + name +
                                            "\" cannot place the cursor or clear the screen; the "
                                            "screen needs one that can\r\n");
        EXPECT_TRUE(port.received().empty());
        EXPECT_TRUE(portFree(port.devicePath()));
    }
}

// The size checked before the port is opened is the size drawn on: a terminal that reports
// no size is taken at LINES and COLUMNS, else at its description's size.
TEST(KorvalinTerminalSize, ATerminalReportingNoSizeIsTakenAtTheSizeItWillHave) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    {
        SCOPED_TRACE("LINES=10 COLUMNS=30");
        HeldPort port;
        auto options = korvalinOn(port.devicePath());
        options.reportsNoSize = true;
        options.environment["LINES"] = "10";
        options.environment["COLUMNS"] = "30";
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        EXPECT_TRUE(
            session.transcript().starts_with("korvalin: the terminal is 10 rows by 30 "
                                             "columns; "))
            << session.transcript();
        EXPECT_TRUE(port.received().empty());
    }
    {
        SCOPED_TRACE("the description's 24 rows by 80 columns");
        HeldPort port;
        auto options = korvalinOn(port.devicePath());
        options.reportsNoSize = true;
        options.rows = 24;
        TerminalSession session(options);
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
        EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
        EXPECT_EQ(session.cell(24, 80).pcBackground(), 1) << session.dump();
        EXPECT_EQ(port.received().size(), 6u);
    }
}

// Wherever the handles point, with or without a controlling terminal, the report of a
// missing port is seen on the screen or written to standard output.
TEST(KorvalinHandles, TheReportIsSeenOrWrittenWhereverTheHandlesPoint) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        std::string redirections;  // for the shell, with FILE for the output file
        bool noControllingTerminal;
        bool onTheScreen;  // else in the file
    };
    const Case cases[] = {
        {"both terminals", "", false, true},
        {"input redirected", "</dev/null", false, true},
        {"output redirected", ">FILE", false, false},
        {"both redirected", "</dev/null >FILE", false, false},
        {"no controlling terminal, both terminals", "", true, true},
        {"no controlling terminal, input redirected", "</dev/null", true, true},
        {"no controlling terminal, output redirected", ">FILE", true, false},
        {"no controlling terminal, both redirected", "</dev/null >FILE", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string file = directory.file("output");
        std::string redirections = c.redirections;
        if (const std::size_t at = redirections.find("FILE"); at != std::string::npos) {
            redirections.replace(at, 4, "'" + file + "'");
        }
        const std::string script = std::string("exec ") +
                                   (c.noControllingTerminal ? "setsid -w " : "") + "\"$0\" " +
                                   redirections;
        TerminalSession session(korvalinThroughShell(kMissingPort, script));
        if (c.onTheScreen) {
            ASSERT_TRUE(
                session.waitFor([&] { return screenContains(session, kNoPort); }, kStartDeadline))
                << session.dump();
        }
        const bool prompts = c.redirections.empty();
        EXPECT_EQ(prompts ? answerPrompt(session, "\r") : session.waitForExit(kStartDeadline), 1)
            << session.dump();
        if (!c.onTheScreen) {
            EXPECT_EQ(readFile(file), "\r\n" + kNoPort + "\r\n");
        }
        expectModesRestored(session);
    }
}

// Output that cannot be written is named on standard error after the end, once.
TEST(KorvalinHandles, SaysWhenStandardOutputCannotBeWritten) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    const std::string line = "korvalin: standard output: No space left on device\r\n";
    for (const bool portMissing : {true, false}) {
        SCOPED_TRACE(portMissing ? "the report is lost" : "the frames are lost");
        HeldPort port;
        auto options = korvalinOn(portMissing ? kMissingPort : port.devicePath());
        options.standardOutput = Redirect::file("/dev/full");
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        const std::string& written = session.transcript();
        const std::size_t at = written.find(line);
        ASSERT_NE(at, std::string::npos) << written;
        EXPECT_EQ(written.find(line, at + 1), std::string::npos) << "said twice";
        EXPECT_TRUE(port.received().empty());
        EXPECT_TRUE(session.cursorVisible());
        expectModesRestored(session);
    }
}

// Input that never pauses skips the sleep between frames, but not the look for signals.
TEST(KorvalinSignal, EndsWhileInputKeepsComing) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinThroughShell(port.devicePath(), "exec \"$0\" < <(yes)"));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();
    EXPECT_TRUE(port.received().empty());
    expectModesRestored(session);
}

// Run by a shell with job control: a stop gives the terminal back to the shell, which waits
// for a line and then continues the program in the foreground, twice.
const std::string kStopAndContinueTwice =
    "set -m; \"$0\" --settle 0; read -r _; fg >/dev/null; read -r _; fg >/dev/null; exit $?";

// Stops korvalin with `stop` and has the shell bring it back to the foreground: the terminal
// is the shell's, cooked with the cursor shown, while korvalin is stopped, and korvalin's, raw,
// once it runs again. `redrawn` is what the screen shows again then.
void stopAndBringBack(TerminalSession& session, pid_t korvalin, int stop,
                      const std::function<bool()>& redrawn) {
    ASSERT_EQ(::kill(korvalin, stop), 0);
    ASSERT_TRUE(session.waitFor([&] { return processState(korvalin) == 'T'; }, kStartDeadline));
    ASSERT_TRUE(session.waitFor([&] { return !inRawMode(session); }, kStartDeadline))
        << session.dump();
    EXPECT_EQ(session.currentModes().c_lflag & (ICANON | ECHO | ISIG),
              session.initialModes().c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_TRUE(session.waitFor([&] { return session.cursorVisible(); }, kStartDeadline));
    // The shell's words and the line typed for it are drawn over by the full redraw.
    session.sendKeys("fg\r");
    ASSERT_TRUE(session.waitFor([&] { return processState(korvalin) != 'T'; }, kStartDeadline));
    ASSERT_TRUE(session.waitFor([&] { return inRawMode(session) && redrawn(); }, kStartDeadline))
        << session.dump();
}

bool showsTheDisplayAgain(const TerminalSession& session) {
    return session.rowText(1) == "  " + kTitle && session.rowText(7).empty() &&
           session.rowText(8).empty() && promptShown(session) && !session.cursorVisible();
}

TEST(KorvalinSignal, AStopDuringTheDisplayGivesTheTerminalBackUntilContinued) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(stop));
        HeldPort port;
        TerminalSession session(korvalinThroughShell(port.devicePath(), kStopAndContinueTwice));
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        const std::optional<pid_t> korvalin = firstChild(session, session.pid());
        ASSERT_TRUE(korvalin.has_value());
        ASSERT_TRUE(inRawMode(session));
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            stopAndBringBack(session, *korvalin, stop,
                             [&] { return showsTheDisplayAgain(session); });
        }
        EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
        EXPECT_EQ(port.received().size(), 6u);
        expectModesRestored(session);
    }
}

// Stopped between two bytes the board would give up: the stop waits for the last byte. One
// stop during the display comes first, so the second finds the stop handled again.
TEST(KorvalinSignal, AStopDuringTheDownloadWaitsForItsEnd) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    BoardSimulator board;
    TerminalSession session(korvalinThroughShell(board.devicePath(), kStopAndContinueTwice));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    const std::optional<pid_t> korvalin = firstChild(session, session.pid());
    ASSERT_TRUE(korvalin.has_value());
    stopAndBringBack(session, *korvalin, SIGTSTP, [&] { return showsTheDisplayAgain(session); });
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(9, "Downloaded", kStartDeadline)) << session.dump();
    ASSERT_EQ(::kill(*korvalin, SIGTSTP), 0);
    ASSERT_TRUE(session.waitFor([&] { return processState(*korvalin) == 'T'; }, kDownloadDeadline));
    // The shell's word on the stop goes below the text, so nothing scrolls away. What the
    // program wrote before it stopped may still be on its way through the terminal.
    EXPECT_TRUE(
        session.waitFor([&] { return session.rowText(15) == "  " + kCompletion; }, kStartDeadline))
        << session.dump();
    EXPECT_EQ(session.rowText(13), " Year.... 24  Downloaded") << session.dump();
    ASSERT_TRUE(session.waitFor([&] { return !inRawMode(session); }, kStartDeadline));
    session.sendKeys("\r");
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
    expectThePacingHeld(board);
    expectModesRestored(session);
}

// Continued in the background (bg), korvalin does not take the shell's terminal: it stops
// again until the shell brings it to the foreground. A key typed meanwhile is the shell's.
TEST(KorvalinSignal, ContinuedInTheBackgroundItWaitsStoppedForTheForeground) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinThroughShell(
        port.devicePath(),
        "set -m; \"$0\" --settle 0; read -r _; bg; echo in-the-background; read -r _; "
        "fg >/dev/null; "
        "exit $?"));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    const std::optional<pid_t> korvalin = firstChild(session, session.pid());
    ASSERT_TRUE(korvalin.has_value());
    ASSERT_EQ(::kill(*korvalin, SIGTSTP), 0);
    ASSERT_TRUE(session.waitFor([&] { return processState(*korvalin) == 'T'; }, kStartDeadline));
    ASSERT_TRUE(session.waitFor([&] { return !inRawMode(session); }, kStartDeadline));
    session.sendKeys("\r");
    ASSERT_TRUE(session.waitFor(
        [&] { return session.transcript().find("in-the-background") != std::string::npos; },
        kStartDeadline))
        << session.dump();
    ASSERT_TRUE(session.waitFor([&] { return processState(*korvalin) == 'T'; }, kStartDeadline))
        << "runs in the background";
    EXPECT_FALSE(inRawMode(session)) << session.dump();
    session.sendKeys("x");
    EXPECT_FALSE(session.waitFor([&] { return processState(*korvalin) != 'T'; }, 200ms))
        << "a key woke it in the background";
    session.sendKeys("\r");
    ASSERT_TRUE(session.waitFor([&] { return inRawMode(session) && showsTheDisplayAgain(session); },
                                kStartDeadline))
        << session.dump();
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
    expectModesRestored(session);
}

// Started in the background (`korvalin &`), korvalin stops before it takes the shell's
// terminal: its modes stay the shell's and nothing is drawn until the shell brings it to the
// foreground.
TEST(KorvalinSignal, StartedInTheBackgroundItStopsBeforeTakingTheTerminal) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinThroughShell(
        port.devicePath(), "set -m; \"$0\" --settle 0 & read -r _; fg >/dev/null; exit $?"));
    const std::optional<pid_t> korvalin = firstChild(session, session.pid());
    ASSERT_TRUE(korvalin.has_value());
    ASSERT_TRUE(session.waitFor([&] { return processState(*korvalin) == 'T'; }, kStartDeadline))
        << "runs in the background: " << session.dump();
    EXPECT_FALSE(inRawMode(session)) << session.dump();
    EXPECT_EQ(session.transcript().find(kTitle), std::string::npos) << session.dump();
    session.sendKeys("\r");
    ASSERT_TRUE(session.waitFor([&] { return inRawMode(session) && showsTheDisplayAgain(session); },
                                kStartDeadline))
        << session.dump();
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
    expectModesRestored(session);
}

// The rows of the 25 by 80 display as they fit the window, at least 7 rows high.
bool showsTheDisplayClipped(const TerminalSession& session) {
    const int rows = std::min(session.rows(), 25);
    const int columns = std::min(session.columns(), 80);
    const auto clipped = [&](const std::string& text) { return text.substr(0, columns); };
    return session.rowText(1) == clipped("  " + kTitle) && session.rowText(2).empty() &&
           session.rowText(3).starts_with("  Time   14 : 5 : ") && session.rowText(5).empty() &&
           session.rowText(6) == clipped("  " + kPrompt) && session.rowText(7).empty() &&
           session.cell(rows, columns).pcBackground() == 1;
}

// A window made smaller shows the rows that fit, clipped and never wrapped; made larger again
// it shows everything.
TEST(KorvalinResize, ClipsToASmallerWindowAndShowsAllAgainWhenItGrows) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    const std::pair<int, int> sizes[] = {{20, 60}, {25, 80}, {12, 30}, {40, 100}};
    for (const auto& [rows, columns] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + " by " + std::to_string(columns));
        session.resize(rows, columns);
        EXPECT_TRUE(
            session.waitFor([&] { return showsTheDisplayClipped(session); }, kStartDeadline))
            << session.dump();
    }
    session.resize(25, 80);
    ASSERT_TRUE(session.waitFor([&] { return showsTheDisplayClipped(session); }, kStartDeadline))
        << session.dump();
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
}

// Resizing during the download moves no byte: the gaps hold.
TEST(KorvalinResize, ResizingDuringTheDownloadKeepsItsPacing) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    BoardSimulator board;
    TerminalSession session(korvalinOn(board.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kStartDeadline)) << session.dump();
    session.resize(10, 40);
    ASSERT_TRUE(session.waitForRowContaining(10, "Downloaded", kStartDeadline)) << session.dump();
    session.resize(25, 80);
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
    expectThePacingHeld(board);
    for (int row = 8; row <= 13; ++row) {
        EXPECT_TRUE(session.rowText(row).ends_with("  Downloaded")) << session.dump();
    }
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
}

// No window size crashes the program or touches the download, however large (curses keeps sizes
// in a short) or small: resized to it on the live screen or after the first byte, and back to
// 25 by 80 once the program has drawn for it, the download goes through whole.
class KorvalinAnyWindowSize : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(KorvalinAnyWindowSize, NeitherCrashesNorTouchesTheDownload) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    const auto [rows, columns] = GetParam();
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "during the download" : "on the live screen");
        HeldPort port;
        TerminalSession session(korvalinOn(port.devicePath()));
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        if (downloading) {
            session.sendKeys(" ");
            ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kStartDeadline))
                << session.dump();
        }
        const std::size_t drawn = session.bytesReceived();
        session.resize(rows, columns);
        EXPECT_TRUE(
            session.waitFor([&] { return session.bytesReceived() > drawn; }, kStartDeadline))
            << "nothing drawn for the new size";
        EXPECT_FALSE(session.exited());
        session.resize(25, 80);
        if (downloading) {
            EXPECT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
        } else {
            ASSERT_TRUE(
                session.waitFor([&] { return showsTheDisplayClipped(session); }, kStartDeadline))
                << session.dump();
            EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
        }
        EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
        EXPECT_EQ(port.received(), std::string("\x07\x05\x14\x09\x03\x24", 6));
        expectModesRestored(session);
    }
}

INSTANTIATE_TEST_SUITE_P(KorvalinResize, KorvalinAnyWindowSize,
                         testing::Values(std::pair{1, 1}, std::pair{25, 32767},
                                         std::pair{25, 32768}, std::pair{32768, 80},
                                         std::pair{65535, 1}),
                         [](const auto& size) {
                             return std::to_string(size.param.first) + "x" +
                                    std::to_string(size.param.second);
                         });

// A window larger than any terminal at start is taken as the largest one: the program runs on it.
TEST(KorvalinResize, StartsOnAWindowLargerThanAnyTerminal) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    auto options = korvalinOn(port.devicePath());
    options.columns = 40000;
    TerminalSession session(options);
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
    expectModesRestored(session);
}

// The terminal korvalin draws on, held open by the test so it can stop and restart the
// terminal's output as Ctrl+S and Ctrl+Q would.
class TerminalFlow {
  public:
    explicit TerminalFlow(pid_t program)
        : terminal_(::open(("/proc/" + std::to_string(program) + "/fd/1").c_str(),
                           O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    bool stop() { return terminal_.valid() && ::tcflow(terminal_.get(), TCOOFF) == 0; }
    // Lets go of the terminal too, so that it hangs up when the program ends.
    bool restart() {
        const bool restarted = terminal_.valid() && ::tcflow(terminal_.get(), TCOON) == 0;
        terminal_.reset();
        return restarted;
    }

  private:
    FileDescriptor terminal_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A terminal that takes nothing more holds up neither a signal nor the download.
TEST(KorvalinStalledTerminal, ASignalStillEndsTheProgramWithinAboutASecond) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    TerminalFlow flow(session.pid());
    ASSERT_TRUE(flow.stop());
    // Frames go on being made while nobody reads them.
    const std::string seen = session.textAt(3, 3, 18);
    ASSERT_FALSE(session.waitFor([&] { return session.textAt(3, 3, 18) != seen; }, 1500ms));
    const auto start = std::chrono::steady_clock::now();
    session.signal(SIGTERM);
    // Ended, though its last words may still wait in the stopped terminal.
    ASSERT_TRUE(session.waitFor(
        [&] {
            const char state = processState(session.pid());
            return session.exited() || state == 'Z' || state == 0;
        },
        kStartDeadline));
    // The last words get half a second; the rest is room for a loaded machine.
    EXPECT_LT(secondsSince(start), 3.0) << "the end waited for the terminal";
    ASSERT_TRUE(flow.restart());
    EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();
    EXPECT_TRUE(portFree(port.devicePath()));
    expectModesRestored(session);
}

// The seconds the time row shows, or -1.
int shownSecond(const TerminalSession& session) {
    const std::string row = session.rowText(3);
    const std::size_t colon = row.rfind(':');
    return colon == std::string::npos ? -1 : std::atoi(row.c_str() + colon + 1);
}

// Frames made while the terminal takes nothing are not queued for it: once it reads again it
// gets what was already on its way and one frame with the newest time, not one per second.
TEST(KorvalinStalledTerminal, CatchesUpWithOneFrameNotTheBacklog) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    // One frame's bytes, from one change of the seconds to the next.
    const int first = shownSecond(session);
    ASSERT_TRUE(session.waitFor([&] { return shownSecond(session) != first; }, kStartDeadline));
    const std::size_t before = session.bytesReceived();
    const int second = shownSecond(session);
    ASSERT_TRUE(session.waitFor([&] { return shownSecond(session) != second; }, kStartDeadline));
    const auto frameShown = std::chrono::steady_clock::now();
    const std::size_t frameBytes = session.bytesReceived() - before;
    const int stalledAt = shownSecond(session);

    TerminalFlow flow(session.pid());
    ASSERT_TRUE(flow.stop());
    // Four whole seconds pass unseen; the restart comes half way to the fifth.
    std::this_thread::sleep_until(frameShown + 4500ms);
    const std::size_t atRestart = session.bytesReceived();
    ASSERT_TRUE(flow.restart());
    ASSERT_TRUE(
        session.waitFor([&] { return shownSecond(session) == (stalledAt + 4) % 60; }, 300ms))
        << session.dump();
    session.waitFor([] { return false; }, 100ms);
    EXPECT_LE(session.bytesReceived() - atRestart, frameBytes * 5 / 2)
        << "more than the frame on its way and one to catch up: "
        << testing::PrintToString(session.transcript().substr(atRestart)) << " after one of "
        << testing::PrintToString(session.transcript().substr(before, frameBytes));
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
}

// A signal while the terminal takes nothing ends the program all the same, and once the
// terminal reads again within the end's bound it still gets the last words: the cursor
// shown, the modes put back.
TEST(KorvalinStalledTerminal, TheEndsLastWordsReachATerminalThatReadsAgainInTime) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    TerminalFlow flow(session.pid());
    ASSERT_TRUE(flow.stop());
    session.signal(SIGTERM);
    // The port is given back before the terminal: the end has come to the terminal then.
    const auto giveUp = std::chrono::steady_clock::now() + kStartDeadline;
    while (!portFree(port.devicePath()) && std::chrono::steady_clock::now() < giveUp) {
        // A look every 10 ms, so the test takes no core from the program it waits for.
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(flow.restart());
    EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();
    EXPECT_TRUE(session.cursorVisible()) << session.dump();
    expectModesRestored(session);
}

TEST(KorvalinStalledTerminal, TheDownloadKeepsItsPacingAndItsLinesShowLater) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    BoardSimulator board;
    TerminalSession session(korvalinOn(board.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    TerminalFlow flow(session.pid());
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kStartDeadline)) << session.dump();
    ASSERT_TRUE(flow.stop());
    ASSERT_TRUE(board.waitForLine("byte 6", kDownloadDeadline)) << board.dump();
    ASSERT_TRUE(flow.restart());
    EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
    ASSERT_EQ(board.stop(), 0) << board.dump();
    expectThePacingHeld(board);
    for (int row = 8; row <= 13; ++row) {
        EXPECT_TRUE(session.rowText(row).ends_with("  Downloaded")) << session.dump();
    }
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    expectModesRestored(session);
}

// Whether korvalin was built with AddressSanitizer, as these tests were: its report of a
// crash then ends the program in place of the signal's default action.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerReportsCrashes = true;
#else
constexpr bool kSanitizerReportsCrashes = false;
#endif

// A crash still leaves the shell a usable terminal: its modes as they were, the cursor shown;
// then it goes on as it would have, to a sanitizer's report where one was there before.
TEST(KorvalinCrash, LeavesTheTerminalAsItWasFound) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    for (const int crash : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(crash));
        HeldPort port;
        // No core file from a crash the test asked for.
        TerminalSession session(
            korvalinThroughShell(port.devicePath(), "ulimit -c 0; exec \"$0\""));
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        session.signal(crash);
        // The sanitizer reports a fault, not an abort.
        const bool reported = kSanitizerReportsCrashes && crash == SIGSEGV;
        EXPECT_EQ(session.waitForExit(kStartDeadline), reported ? 1 : 128 + crash)
            << session.dump();
        EXPECT_EQ(session.transcript().find("AddressSanitizer") != std::string::npos, reported);
        EXPECT_TRUE(session.cursorVisible());
        // A sanitizer's report, written after the terminal was put back, may scroll the screen.
        if (!reported) {
            EXPECT_EQ(session.rowText(1), "  " + kTitle) << "the screen was cleared";
        }
        expectModesRestored(session);
        EXPECT_TRUE(portFree(port.devicePath()));
    }
}

}  // namespace
}  // namespace korvalin::e2e
