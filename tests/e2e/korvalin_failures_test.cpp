// How korvalin ends other than by a completed download: failure reports with and without the
// key prompt, redirected standard handles, signals from other programs, a terminal too small
// for the layout, and a reader that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "korvalin_runs.h"

namespace korvalin::e2e {
namespace {

bool screenContains(const TerminalSession& session, const std::string& text) {
    for (int row = 1; row <= session.rows(); ++row) {
        if (session.rowText(row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int progressLinesShown(const TerminalSession& session) {
    int count = 0;
    for (int row = 8; row <= 13; ++row) {
        count += session.rowText(row).ends_with("  Downloaded") ? 1 : 0;
    }
    return count;
}

// A year the clock's two digits cannot hold: five bytes, five lines, then the report at the
// cursor and the key prompt.
TEST(KorvalinFailure, RefusesAYearOutsideTheClocksCentury) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        std::string startsAt;
        std::string dateRow;
        std::string sent;
        std::vector<std::string> progressRows;
    };
    const Case cases[] = {
        {"1999-12-31 10:20:30",
         "  Date   31 : 12 : 1999",
         std::string("\x30\x20\x10\x31\x12", 5),
         {" Seconds. 30  Downloaded", " Minutes. 20  Downloaded", " Hours... 10  Downloaded",
          " Date.... 31  Downloaded", " Months.. 12  Downloaded"}},
        {"2100-01-01 08:00:00",
         "  Date   1 : 1 : 2100",
         std::string("\x00\x00\x08\x01\x01", 5),
         {" Seconds. 0  Downloaded", " Minutes. 0  Downloaded", " Hours... 8  Downloaded",
          " Date.... 1  Downloaded", " Months.. 1  Downloaded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startsAt);
        HeldPort port;
        TerminalSession session(korvalinOn(port.devicePath(), c.startsAt));
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        EXPECT_EQ(session.rowText(4), c.dateRow) << session.dump();
        session.sendKeys(" ");
        ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kStartDeadline))
            << session.dump();
        // Typed before the prompt: thrown away, so it does not answer it.
        session.sendKeys("z");

        ASSERT_TRUE(session.waitForRowContaining(16, kHitAnyKey, kDownloadDeadline))
            << session.dump();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(session.rowText(8 + i), c.progressRows[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(session.rowText(13), "") << session.dump();
        EXPECT_EQ(session.rowText(14), kYearFailure) << session.dump();
        EXPECT_EQ(session.rowText(15), "") << "no completion line\n" << session.dump();
        EXPECT_EQ(session.rowText(16), kHitAnyKey) << session.dump();
        // The channel is closed before the prompt waits.
        EXPECT_EQ(port.received(), c.sent);
        EXPECT_TRUE(portFree(port.devicePath()));
        EXPECT_FALSE(session.waitForExit(1s).has_value())
            << "a key typed before the prompt ended it\n"
            << session.dump();

        session.sendKeys("k");
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        EXPECT_EQ(session.rowText(16), kHitAnyKey) << "the key was echoed\n" << session.dump();
        EXPECT_EQ(session.rowText(1), "  " + kTitle);
        EXPECT_TRUE(session.cursorVisible());
        EXPECT_EQ(session.cursor(), (CursorPosition{17, 1})) << session.dump();
        expectModesRestored(session);
        EXPECT_EQ(port.received(), c.sent);
    }
}

// Every way of finding no usable port gives the same report on a blank blue screen.
TEST(KorvalinFailure, ReportsAnUnusablePortAsDeviceUnavailable) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    TemporaryDirectory directory;
    const std::string regularFile = directory.file("not-a-port");
    writeFile(regularFile, "keep");
    HeldPort heldPort;
    FileDescriptor holder(::open(heldPort.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    const termios heldModes = heldPort.lineModes();

    std::string thisProgram = readFile("/proc/self/comm");
    thisProgram.pop_back();
    struct Case {
        const char* name;
        std::string device;
        std::string cause;
        std::string shown = {};  // the device as the line shows it, when not as it is
    };
    const Case cases[] = {
        {"missing", kMissingPort, "no such device; "},
        // Control characters in the name would act on the terminal: clear it, here.
        {"a name with ESC in it", directory.file("port\x1b[2J"), "no such device; ",
         directory.file("port\\033[2J")},
        {"regular file", regularFile, "not a serial port"},
        {"/dev/null", "/dev/null", "not a serial port"},
        // Opening it makes a fresh pseudo-terminal, which no board is on.
        {"a pseudo-terminal master", "/dev/ptmx", "not a serial port"},
        // The holder is this test, found by its lock where the host tells whose it is.
        {"held by another program", heldPort.devicePath(),
         builtForLinux() ? "in use by another program (PID " + std::to_string(::getpid()) + ", " +
                               thisProgram + ")"
                         : "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSession session(korvalinOn(c.device));
        ASSERT_TRUE(session.waitForRowContaining(4, kHitAnyKey, kStartDeadline)) << session.dump();
        EXPECT_EQ(session.rowText(1), "") << session.dump();
        EXPECT_EQ(session.rowText(2), kNoPort) << session.dump();
        EXPECT_EQ(session.rowText(3), "") << session.dump();
        EXPECT_EQ(session.rowText(4), kHitAnyKey) << session.dump();
        for (int row = 5; row <= session.rows(); ++row) {
            EXPECT_EQ(session.rowText(row), "") << session.dump();
        }
        EXPECT_EQ(session.cell(1, 1).pcBackground(), 1);
        EXPECT_EQ(session.cell(25, 80).pcBackground(), 1);
        EXPECT_EQ(answerPrompt(session, "\r"), 1) << session.dump();
        EXPECT_TRUE(session.cursorVisible());
        // Once the terminal is restored, the line on standard error says why, below.
        EXPECT_TRUE(session.rowText(5).starts_with(
            "korvalin: " + (c.shown.empty() ? c.device : c.shown) + ": " + c.cause))
            << session.dump();
        EXPECT_EQ(session.cursor().column, 1) << session.dump();
        EXPECT_GE(session.cursor().row, 6) << session.dump();
        expectModesRestored(session);
    }
    EXPECT_EQ(readFile(regularFile), "keep");
    EXPECT_TRUE(heldPort.received().empty());
    termios heldModesAfter = heldPort.lineModes();
    EXPECT_EQ(heldModesAfter.c_lflag, heldModes.c_lflag) << "the held port was programmed";
    EXPECT_EQ(cfgetospeed(&heldModesAfter), cfgetospeed(&heldModes));
}

// With standard output in a file, printed text and the report go there, and nobody is asked
// for a key; clearing still paints the terminal.
TEST(KorvalinFailure, WritesToARedirectedStandardOutputWithoutAPrompt) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        bool portMissing;
        std::string startsAt;
        int status;
        std::string fileEnd;  // the whole file when the port is missing
    };
    const Case cases[] = {
        {"no port", true, "2024-03-09 14:05:07", 1, "\r\n" + kNoPort + "\r\n"},
        {"year 1999", false, "1999-12-31 10:20:30", 1,
         " Downloaded\r\n Minutes. 20  Downloaded\r\n Hours... 10  Downloaded\r\n"
         " Date.... 31  Downloaded\r\n Months.. 12  Downloaded\r\n\r\n" +
             kYearFailure + "\r\n"},
        {"completed download", false, "2024-03-09 14:05:07", 0,
         " Downloaded\r\n Year.... 24  Downloaded\r\n" + kCompletion + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string output = directory.file("output");
        HeldPort port;
        auto options = korvalinOn(c.portMissing ? kMissingPort : port.devicePath(), c.startsAt);
        options.standardOutput = Redirect::file(output);
        TerminalSession session(options);
        // Typed ahead: the frames go to the file, so the screen shows none to wait for.
        if (!c.portMissing) {
            session.sendKeys(" ");
        }
        EXPECT_EQ(session.waitForExit(kDownloadDeadline), c.status) << session.dump();
        const std::string written = readFile(output);
        if (c.portMissing) {
            EXPECT_EQ(written, c.fileEnd);
        } else {
            EXPECT_TRUE(written.starts_with(kTitle)) << written;
            EXPECT_TRUE(written.ends_with(c.fileEnd)) << written;
        }
        EXPECT_EQ(written.find(kHitAnyKey), std::string::npos) << written;
        EXPECT_FALSE(screenContains(session, "KORVALIN")) << session.dump();
        EXPECT_FALSE(screenContains(session, kHitAnyKey)) << session.dump();
        // Below the diagnosis line that a missing port adds from the top.
        EXPECT_EQ(session.cell(12, 40).pcBackground(), 1) << "the terminal was not cleared";
        EXPECT_EQ(session.cell(25, 80).pcBackground(), 1);
        EXPECT_TRUE(session.cursorVisible());
        expectModesRestored(session);
    }
}

// With only standard input redirected the report still shows on the screen, but there is no
// keyboard to answer a prompt.
TEST(KorvalinFailure, ReportsOnTheScreenWithoutAPromptWhenInputIsRedirected) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    struct Case {
        const char* name;
        bool portMissing;
        std::string startsAt;
        std::string input;
        int reportRow;
    };
    const Case cases[] = {
        {"no port", true, "2024-03-09 14:05:07", "", 2},
        {"year 1999", false, "1999-12-31 10:20:30", " ", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string input = directory.file("input");
        writeFile(input, c.input);
        HeldPort port;
        auto options = korvalinOn(c.portMissing ? kMissingPort : port.devicePath(), c.startsAt);
        options.standardInput = Redirect::file(input);
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kDownloadDeadline), 1) << session.dump();
        EXPECT_EQ(session.rowText(c.reportRow), c.portMissing ? kNoPort : kYearFailure)
            << session.dump();
        EXPECT_FALSE(screenContains(session, kHitAnyKey)) << session.dump();
        EXPECT_TRUE(session.cursorVisible());
        // A missing port adds the line that says why (it may take two rows).
        if (c.portMissing) {
            EXPECT_TRUE(
                session.rowText(c.reportRow + 1)
                    .starts_with("korvalin: " + std::string(kMissingPort) + ": no such device; "))
                << session.dump();
            EXPECT_EQ(session.cursor().column, 1) << session.dump();
            EXPECT_GE(session.cursor().row, c.reportRow + 2) << session.dump();
        } else {
            EXPECT_EQ(session.cursor(), (CursorPosition{c.reportRow + 1, 1})) << session.dump();
        }
        expectModesRestored(session);
        EXPECT_EQ(port.received().size(), c.portMissing ? 0u : 5u);
    }
}

// Redirected standard input gives the keys; its end before a space ends the run with a status
// of its own and sends nothing.
TEST(KorvalinRedirectedInput, TakesKeysFromItsBytesAndEndsAtItsEnd) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    enum class Feed { file, pipeThenKeys, pipeThenClose };
    struct Case {
        const char* name;
        Feed feed;
        std::string bytes;
        bool downloads;
    };
    const Case cases[] = {
        {"empty file", Feed::file, "", false},
        {"file holding q and a blank", Feed::file, "q ", true},
        {"pipe, later q and a blank", Feed::pipeThenKeys, "q ", true},
        {"pipe closed with nothing in it", Feed::pipeThenClose, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        HeldPort port;
        auto options = korvalinOn(port.devicePath());
        if (c.feed == Feed::file) {
            writeFile(directory.file("input"), c.bytes);
            options.standardInput = Redirect::file(directory.file("input"));
        } else {
            options.standardInput = Redirect::pipe();
        }
        TerminalSession session(options);
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        if (c.feed != Feed::file) {
            // No byte yet is no key: the display goes on with the clock.
            const std::string shown = session.textAt(3, 3, 18);
            ASSERT_TRUE(
                session.waitFor([&] { return session.textAt(3, 3, 18) != shown; }, kStartDeadline))
                << session.dump();
            EXPECT_FALSE(session.exited());
            if (c.feed == Feed::pipeThenKeys) {
                session.writeStandardInput(c.bytes);
            } else {
                session.closeStandardInput();
            }
        }
        EXPECT_EQ(session.waitForExit(kDownloadDeadline), c.downloads ? 0 : 3) << session.dump();
        EXPECT_EQ(port.received().size(), c.downloads ? 6u : 0u);
        EXPECT_EQ(session.rowText(15), c.downloads ? "  " + kCompletion : "") << session.dump();
        EXPECT_TRUE(session.cursorVisible());
        expectModesRestored(session);
    }
}

// `echo " " | korvalin`: a board that resets as the port opens would miss a space taken at
// once. The space waits until 2 s after the open, past the end of the input that follows it,
// and the download carries the time it was taken.
TEST(KorvalinRedirectedInput, ASpaceAtOnceWaitsUntilTheBoardHasStarted) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    TemporaryDirectory directory;
    writeFile(directory.file("input"), " ");
    HeldPort port;
    SessionOptions options = korvalinOn(port.devicePath());
    options.argv = {korvalinPath()};
    options.standardInput = Redirect::file(directory.file("input"));
    const auto started = std::chrono::steady_clock::now();
    TerminalSession session(options);
    ASSERT_TRUE(port.waitForBytes(1, kDownloadDeadline)) << session.dump();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    ASSERT_EQ(port.received().size(), 6u);
    // Taken 2 s or more after 14:05:07.
    EXPECT_GE(static_cast<std::uint8_t>(port.received().front()), 0x09) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
}

// A signal from another program runs the end sequence without a report, on the live screen and
// in the middle of the download alike: port given back (its lock and its exclusive mode),
// terminal restored, exit status 128 + the signal, no byte after the one under way. The runs
// go eight at a time.
TEST(KorvalinSignal, EveryEndingSignalEndsThroughTheEndSequence) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    // The generic POSIX host takes POSIX's signals alone.
    const std::vector<int> signals = support::signalsThatEndAProgram(builtForLinux());
    ASSERT_GE(signals.size(), 40u);
    constexpr std::size_t together = 8;
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "during the download" : "on the live screen");
        for (std::size_t first = 0; first < signals.size(); first += together) {
            const std::size_t count = std::min(together, signals.size() - first);
            std::vector<std::unique_ptr<HeldPort>> ports;
            std::vector<std::unique_ptr<TerminalSession>> sessions;
            std::vector<int> shownAtSignal(count, 0);
            for (std::size_t i = 0; i < count; ++i) {
                ports.push_back(std::make_unique<HeldPort>());
                sessions.push_back(
                    std::make_unique<TerminalSession>(korvalinOn(ports[i]->devicePath())));
            }
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(waitForFirstFrame(*sessions[i])) << sessions[i]->dump();
            }
            // The downloads start together once every session has drawn, however slowly they
            // started: the signals then come well inside each one's 2.8 s.
            for (std::size_t i = 0; i < count && downloading; ++i) {
                sessions[i]->sendKeys(" ");
            }
            for (std::size_t i = 0; i < count; ++i) {
                TerminalSession& session = *sessions[i];
                SCOPED_TRACE(strsignal(signals[first + i]));
                EXPECT_FALSE(portFree(ports[i]->devicePath())) << "the port is not claimed";
                if (downloading) {
                    ASSERT_TRUE(session.waitForRowContaining(8, "Downloaded", kStartDeadline))
                        << session.dump();
                    shownAtSignal[i] = progressLinesShown(session);
                }
                session.signal(signals[first + i]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                TerminalSession& session = *sessions[i];
                HeldPort& port = *ports[i];
                const int signal = signals[first + i];
                SCOPED_TRACE(strsignal(signal));
                EXPECT_EQ(session.waitForExit(kStartDeadline), 128 + signal) << session.dump();
                EXPECT_TRUE(portFree(port.devicePath()));
                const int shown = progressLinesShown(session);
                EXPECT_LE(shown, shownAtSignal[i] + 1) << session.dump();
                // The seconds are those of the space, a moment after 14:05:07 when eight
                // programs start on a loaded machine; the rest is the download's own.
                const std::string sent = port.received();
                ASSERT_EQ(sent.size(), static_cast<std::size_t>(shown)) << session.dump();
                if (shown > 0) {
                    EXPECT_GE(sent[0], 0x07);
                    EXPECT_LE(sent[0], 0x19);
                    EXPECT_EQ(sent.substr(1),
                              std::string("\x05\x14\x09\x03\x24", 5).substr(0, shown - 1));
                }
                EXPECT_EQ(session.rowText(15), "") << session.dump();
                EXPECT_FALSE(screenContains(session, "KORVALIN")) << session.dump();
                EXPECT_FALSE(screenContains(session, kHitAnyKey)) << session.dump();
                EXPECT_TRUE(session.cursorVisible());
                if (!downloading) {
                    // The shell's prompt starts on a line of its own, below the prompt row.
                    EXPECT_EQ(session.cursor(), (CursorPosition{7, 1})) << session.dump();
                }
                EXPECT_FALSE(session.alternateScreenActive());
                expectModesRestored(session);
            }
        }
    }
}

TEST(KorvalinSignal, StopsADownloadInProgress) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    TerminalSession session(korvalinOn(port.devicePath()));
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitForRowContaining(9, "Downloaded", kStartDeadline)) << session.dump();
    const int shownAtSignal = progressLinesShown(session);
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();

    // At most the byte already under way when the signal came; nothing after it.
    const int shown = progressLinesShown(session);
    EXPECT_LE(shown, shownAtSignal + 1) << session.dump();
    EXPECT_EQ(port.received().size(), static_cast<std::size_t>(shown)) << session.dump();
    EXPECT_EQ(port.received(), std::string("\x07\x05\x14\x09\x03\x24", 6).substr(0, shown));
    EXPECT_EQ(session.rowText(15), "") << session.dump();
    EXPECT_TRUE(portFree(port.devicePath()));
    EXPECT_TRUE(session.cursorVisible());
    expectModesRestored(session);
}

// Refused before the port is touched, with one line and no prompt.
TEST(KorvalinTerminalSize, RefusesATerminalTooSmallForTheLayout) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    const std::pair<int, int> cases[] = {{15, 80}, {25, 47}};
    for (const auto& [rows, columns] : cases) {
        const std::string size =
            std::to_string(rows) + " rows by " + std::to_string(columns) + " columns";
        SCOPED_TRACE(size);
        HeldPort port;
        const termios portModes = port.lineModes();
        auto options = korvalinOn(port.devicePath());
        options.rows = rows;
        options.columns = columns;
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        const std::string& written = session.transcript();
        const std::string message = "korvalin: the terminal is " + size + "; ";
        EXPECT_TRUE(written.starts_with(message)) << written;
        EXPECT_EQ(written.find('\n'), written.size() - 1) << "more than one line: " << written;
        EXPECT_EQ(written.find(kHitAnyKey), std::string::npos);
        EXPECT_NE(session.cell(1, 1).pcBackground(), 1) << "the screen was painted";
        EXPECT_TRUE(port.received().empty());
        EXPECT_EQ(port.lineModes().c_lflag, portModes.c_lflag) << "the port was programmed";
        EXPECT_EQ(port.lineModes().c_cflag, portModes.c_cflag) << "the port was programmed";
        expectModesRestored(session);
    }
}

// The smallest terminal accepted: the completion line's line end is on the last row of the
// text window, so the window scrolls up by one and the title leaves the screen.
TEST(KorvalinTerminalSize, RunsOnTheSmallestTerminalThatFits) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    auto options = korvalinOn(port.devicePath());
    options.rows = 16;
    options.columns = 48;
    TerminalSession session(options);
    ASSERT_TRUE(session.waitFor(
        [&] { return promptShown(session) && session.rowText(3) == "  Time   14 : 5 : 7"; },
        kStartDeadline))
        << session.dump();
    EXPECT_EQ(session.rowText(1), "  " + kTitle);
    session.sendKeys(" ");
    ASSERT_EQ(session.waitForExit(kDownloadDeadline), 0) << session.dump();
    const std::vector<std::string> expected = {"",
                                               "  Time   14 : 5 : 7",
                                               "  Date   9 : 3 : 2024",
                                               "",
                                               "  " + kPrompt,
                                               "",
                                               " Seconds. 7  Downloaded",
                                               " Minutes. 5  Downloaded",
                                               " Hours... 14  Downloaded",
                                               " Date.... 9  Downloaded",
                                               " Months.. 3  Downloaded",
                                               " Year.... 24  Downloaded",
                                               "",
                                               "  " + kCompletion,
                                               "",
                                               ""};
    for (int row = 1; row <= 16; ++row) {
        EXPECT_EQ(session.rowText(row), expected[static_cast<std::size_t>(row - 1)])
            << "row " << row << "\n"
            << session.dump();
    }
    EXPECT_EQ(session.cell(15, 48).pcBackground(), 1) << "the scrolled-in row is not blue";
    EXPECT_EQ(session.cursor(), (CursorPosition{15, 1})) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(port.received().size(), 6u);
}

// A reader of standard output that goes away ends the run through the end sequence.
TEST(KorvalinSignal, EndsWhenTheReaderOfStandardOutputCloses) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    HeldPort port;
    SessionOptions options{.argv = {"bash", "-c",
                                    "\"$0\" | head -c 10 > /dev/null; exit \"${PIPESTATUS[0]}\"",
                                    korvalinPath()}};
    options.environment["KORVALIN_COM1"] = port.devicePath();
    TerminalSession session(options);
    EXPECT_EQ(session.waitForExit(kStartDeadline), 141) << session.dump();
    EXPECT_TRUE(port.received().empty());
    EXPECT_TRUE(portFree(port.devicePath()));
    EXPECT_FALSE(screenContains(session, "KORVALIN")) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    expectModesRestored(session);
}

// A standard output whose reader has stopped reading (a FIFO full to the brim) holds up
// neither the download nor a signal: the bytes keep their pacing while the text waits for the
// reader. A reader that reads again gets all of it and the program ends as usual; a signal
// ends it at once.
TEST(KorvalinStalledOutput, HoldsUpNeitherTheDownloadNorASignal) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
    for (const bool readAgain : {true, false}) {
        SCOPED_TRACE(readAgain ? "read again" : "ended by a signal");
        TemporaryDirectory directory;
        const std::string fifo = directory.file("output");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.valid());
        {
            FileDescriptor filler(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            const std::string block(4096, 'x');
            while (::write(filler.get(), block.data(), block.size()) > 0) {
            }
        }
        BoardSimulator board;
        SessionOptions options = korvalinOn(board.devicePath());
        options.standardOutput = Redirect::file(fifo);
        TerminalSession session(options);
        // The screen is the controlling terminal: blue, its texts waiting in the FIFO.
        ASSERT_TRUE(session.waitFor([&] { return session.cell(25, 80).pcBackground() == 1; },
                                    kStartDeadline))
            << session.dump();
        session.sendKeys(" ");
        ASSERT_TRUE(board.waitForLine("byte 6", kDownloadDeadline)) << board.dump();
        if (readAgain) {
            std::string text;
            const auto readWhatIsThere = [&] {
                char buffer[4096];
                for (ssize_t count; (count = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
                    text.append(buffer, static_cast<std::size_t>(count));
                }
            };
            const auto giveUp = std::chrono::steady_clock::now() + kDownloadDeadline;
            while (text.find(kCompletion) == std::string::npos &&
                   std::chrono::steady_clock::now() < giveUp) {
                pollfd ready{reader.get(), POLLIN, 0};
                ::poll(&ready, 1, 100);
                readWhatIsThere();
            }
            EXPECT_EQ(session.waitForExit(kStartDeadline), 0) << session.dump();
            readWhatIsThere();
            const std::string last =
                text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
            EXPECT_NE(text.find("Year.... 24  Downloaded"), std::string::npos) << last;
            EXPECT_TRUE(text.ends_with(kCompletion + "\r\n")) << last;
        } else {
            session.signal(SIGTERM);
            EXPECT_EQ(session.waitForExit(kStartDeadline), 143) << session.dump();
        }
        ASSERT_EQ(board.stop(), 0) << board.dump();
        EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
        expectThePacingHeld(board);
        EXPECT_TRUE(session.cursorVisible());
        expectModesRestored(session);
    }
}

// Too few descriptors to start: one line says so, and the terminal is left as it was, with
// nothing drawn on it, whichever of the first descriptors could not be had (the terminal's
// description, or the terminal's own output).
TEST(KorvalinResources, ADescriptorLimitTooLowToStartIsNamed) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
    for (const int limit : {4, 5}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        HeldPort port;
        SessionOptions options = korvalinOn(port.devicePath());
        // Only the standard handles are open when the limit is set: whatever the test runner
        // passed on is closed first.
        options.argv = {
            "bash", "-c",
            "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; "
            "done; ulimit -n " +
                std::to_string(limit) + "; exec \"$0\"",
            korvalinPath()};
        TerminalSession session(options);
        EXPECT_EQ(session.waitForExit(kStartDeadline), 1) << session.dump();
        EXPECT_EQ(session.transcript(), "korvalin: too many open files\r\n");
        EXPECT_TRUE(port.received().empty());
        expectModesRestored(session);
    }
}

// The address space the program takes, in KiB, as the kernel counts it against `ulimit -v`.
long addressSpaceKib(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::stol(line.substr(7));
        }
    }
    return 0;
}

// A window grown larger than the memory left can draw (a 1000 by 1000 screen takes curses some
// 90 MB; the run is left 3 MB) is drawn at the size it had, and the download goes through.
TEST(KorvalinResources, AWindowTooLargeForTheMemoryLeftIsDrawnAtTheOldSize) {
    KORVALIN_E2E_REQUIRE_PROGRAMS();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime reserves more address space than any limit leaves";
#endif
    long running = 0;
    {
        HeldPort port;
        TerminalSession session(korvalinOn(port.devicePath()));
        ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
        running = addressSpaceKib(session.pid());
        ASSERT_GT(running, 0);
    }
    HeldPort port;
    SessionOptions options = korvalinOn(port.devicePath());
    options.argv = {"bash", "-c",
                    "ulimit -v " + std::to_string(running + 3'000) + "; exec \"$0\" --settle 0",
                    korvalinPath()};
    TerminalSession session(options);
    ASSERT_TRUE(waitForFirstFrame(session)) << session.dump();
    const std::size_t drawn = session.bytesReceived();
    session.resize(1000, 1000);
    EXPECT_TRUE(session.waitFor([&] { return session.bytesReceived() > drawn; }, kStartDeadline));
    EXPECT_EQ(session.rowText(6), "  " + kPrompt) << session.dump();
    EXPECT_EQ(answerPrompt(session, " "), 0) << session.dump();
    EXPECT_EQ(session.rowText(15), "  " + kCompletion) << session.dump();
    EXPECT_EQ(port.received().size(), 6u);
    expectModesRestored(session);
}

}  // namespace
}  // namespace korvalin::e2e
