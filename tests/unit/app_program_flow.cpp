#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/call_sites.h"
#include "app/program_flow.h"
#include "channel_fakes.h"
#include "console/text_console.h"
#include "console_fakes.h"
#include "fake_clock.h"
#include "runtime/ending.h"

namespace korvalin {
namespace {

using fakes::QueuedKeyboard;
using fakes::RecordingChannels;
using fakes::rowText;

class RecordingTerminal : public Terminal {
  public:
    TerminalSize size() const override { return {25, 80}; }
    void present(const DisplayMemory& screen, CursorPosition, bool) override {
        if (losesOutput)
            throw *losesOutput;
        shown.push_back(screen);
    }
    void redrawAll() override {
        ++redraws;
        if (onRedraw)
            onRedraw();
    }
    void suspend(CursorPosition) override { ++suspends; }
    Keyboard& keyboard() override { return keys; }
    void restore(CursorPosition) override {}

    QueuedKeyboard keys;
    std::vector<DisplayMemory> shown;
    int redraws = 0;
    std::function<void()> onRedraw;
    int suspends = 0;
    std::optional<OutputLost> losesOutput;  // what each frame throws, if anything
};

// Each wait lets the fake clock run for its whole length, unless `onWait` says otherwise.
class ScriptedWait : public HostWait {
  public:
    struct Call {
        // The length asked for, which is also how far the fake clock moves.
        double seconds;
        bool watchInput;
        double endsAt;  // the clock's offset from its start when the wait is over
    };
    explicit ScriptedWait(fakes::FakeClock& clock) : clock_(clock) {}

    Wake waitForEvent(double seconds, bool watchInput) override {
        if (watchInput && inputAt && *inputAt <= clock_.timeOfDayOffset + seconds) {
            clock_.advance(std::max(0.0, *inputAt - clock_.timeOfDayOffset));
            inputAt.reset();
            arrive();
            calls.push_back({seconds, watchInput, clock_.timeOfDayOffset});
            return Wake::input;
        }
        clock_.advance(seconds);
        calls.push_back({seconds, watchInput, clock_.timeOfDayOffset});
        return onWait ? onWait(displayWaits()) : Wake::timeout;
    }
    std::optional<TerminationReason> termination() const override { return reason; }
    void stopUntilContinued() override { stoppedAt.push_back(calls.size()); }
    void passRemainingOutput() override {}
    void giveSignalsBack() override {}
    std::optional<std::string> failure() const override { return std::nullopt; }

    // Counts only the waits that watch for input, which are the sleeps between frames. The other
    // waits are in calls too, so calls.size() can be larger.
    int displayWaits() const {
        int count = 0;
        for (const Call& call : calls)
            count += call.watchInput ? 1 : 0;
        return count;
    }

    std::vector<Call> calls;
    // The number of waits made before each stop.
    std::vector<std::size_t> stoppedAt;
    std::function<Wake(int displayWaits)> onWait;
    std::optional<TerminationReason> reason;
    // When input arrives, as the clock's offset from its start: a wait that watches input ends
    // then, once `arrive` has made the input readable.
    std::optional<double> inputAt;
    std::function<void()> arrive;

  private:
    fakes::FakeClock& clock_;
};

class ProgramFlow : public ::testing::Test {
  protected:
    // No settle time: a space is taken in the frame that reads it, unless a test sets one.
    ProgramFlow()
        : wait(clock),
          console(terminal.size(), {1, 1}, terminal.keys),
          parts{clock, wait, terminal, console, channels, false, RunChoices{0, false}} {}

    // No download in these tests is held up.
    void TearDown() override { EXPECT_TRUE(channels.heldUp.empty()); }

    void type(char c) { terminal.keys.type({static_cast<std::uint8_t>(c), 0}); }

    // Runs the program to its normal end.
    void runToTheEnd() {
        EXPECT_EQ(runProgram(parts).kind, Ending::Kind::normal)
            << "the program did not end normally";
    }

    std::string row(int number) {
        const std::string text = rowText(console.screen(), number);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is an empty
        // string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    fakes::FakeClock clock;  // starts at 14:05:07.00 on 9 March 2024
    RecordingTerminal terminal;
    ScriptedWait wait;
    RecordingChannels channels{clock};
    TextConsole console;
    ProgramParts parts;
};

TEST_F(ProgramFlow, ASpaceTypedBeforeTheFirstFrameEndsTheLoopAfterThatFrame) {
    // The key is in the queue before the program starts, so the first frame finds it and no sleep
    // is needed.
    type(' ');
    runToTheEnd();
    EXPECT_EQ(channels.opened, "COM1:9600,N,8,1,CD0,CS0,DS0,OP0 as 1");
    EXPECT_EQ(wait.displayWaits(), 0);
    // Two decimal digits to a byte, seconds first: 14 hours go out as 0x14, and the year 2024 as
    // 0x24.
    EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x07, 0x05, 0x14, 0x09, 0x03, 0x24}));
    const std::pair<int, std::string> rows[] = {
        {1, "  The current time and date is:-"},
        {3, "  Time   14 : 5 : 7"},
        {4, "  Date   9 : 3 : 2024"},
        {6, "  Press the spacebar to download to the DS1307"},
        {8, " Seconds. 7  Downloaded"},
        {13, " Year.... 24  Downloaded"},
        {15, "    Current Time and Date downloaded"},
    };
    for (const auto& [number, text] : rows) {
        EXPECT_EQ(row(number), text) << "row " << number;
    }
    EXPECT_EQ(console.cursor().row, 16);
    EXPECT_EQ(console.cursor().column, 1);
    // The text of row 15 is 36 characters long, so column 40 is a blank cell: the blue background,
    // 1, with foreground 7 also holds beyond the text.
    EXPECT_EQ(console.screen().at(15, 40).attribute, 0x17);
}

TEST_F(ProgramFlow, SleepsUntilTheNextSecondAndSendsASampleTakenAfterTheKey) {
    // The space arrives during the third sleep. The frames before it show seconds 7, 8 and 9, so a
    // download of the sample taken before the key would start with 0x09, not 0x10.
    wait.onWait = [&](int displayWaits) {
        if (displayWaits == 3)
            type(' ');
        return displayWaits == 3 ? HostWait::Wake::input : HostWait::Wake::timeout;
    };
    runToTheEnd();
    ASSERT_EQ(wait.displayWaits(), 3);
    for (const ScriptedWait::Call& call : wait.calls) {
        if (call.watchInput) {
            // Each wait ends just past a whole second of the host clock, when the shown time
            // changes.
            const double pastTheSecond = call.endsAt - std::floor(call.endsAt);
            EXPECT_GT(pastTheSecond, 0.0);
            EXPECT_LT(pastTheSecond, 0.001);
            // The first sleep starts on a whole second and so is the longest: one second plus the
            // small step past the change.
            EXPECT_LE(call.seconds, 1.001);
        }
    }
    // Three seconds later the frame after the key sampled 14:05:10.
    EXPECT_EQ(channels.bytes.front(), 0x10);
    EXPECT_EQ(row(3), "  Time   14 : 5 : 10");
}

// With UTC chosen, the clock's UTC is what is shown and sent: at UTC-10, 00:05:07 on the 10th
// where the local time is 14:05:07 on the 9th.
TEST_F(ProgramFlow, WithUtcChosenTheUtcDateAndTimeAreShownAndSent) {
    parts.choices.utc = true;
    clock.utcStart = {2024, 3, 10, 0, 5, 7, 0};
    type(' ');
    runToTheEnd();
    EXPECT_EQ(channels.bytes, (std::vector<std::uint8_t>{0x07, 0x05, 0x00, 0x10, 0x03, 0x24}));
    EXPECT_EQ(row(3), "  Time   0 : 5 : 7");
    EXPECT_EQ(row(4), "  Date   10 : 3 : 2024");
    EXPECT_EQ(row(10), " Hours... 0  Downloaded");
}

TEST_F(ProgramFlow, OtherKeysAreTakenOnePerFrameWithoutSleeping) {
    // Return, Escape and Ctrl-C are ordinary keys to the loop. Only the space, typed last, ends
    // it, by which time the queue is empty.
    for (char c : {'x', '\r', '\x1b', '\x03', ' '})
        type(c);
    runToTheEnd();
    EXPECT_EQ(wait.displayWaits(), 0);
    EXPECT_EQ(terminal.keys.waiting(), 0u);
    EXPECT_EQ(channels.bytes.size(), 6u);
}

TEST_F(ProgramFlow, ATerminationSignalWhileWaitingEndsTheProgram) {
    wait.reason = TerminationReason::terminated;
    wait.onWait = [](int) { return HostWait::Wake::termination; };
    const Ending ending = runProgram(parts);
    EXPECT_EQ(ending.kind, Ending::Kind::termination);
    EXPECT_EQ(ending.termination, TerminationReason::terminated);
    EXPECT_TRUE(channels.bytes.empty());
}

// Output whose reader went away ends the program as the broken pipe's signal would, so each
// host ends with its status for that; output lost otherwise is an ending of its own.
TEST_F(ProgramFlow, LostOutputEndsAsAClosedReaderOnlyWhenItsReaderWentAway) {
    terminal.losesOutput = OutputLost{true};
    const Ending gone = runProgram(parts);
    EXPECT_EQ(gone.kind, Ending::Kind::termination);
    EXPECT_EQ(gone.termination, TerminationReason::outputClosed);
    terminal.losesOutput = OutputLost{false};
    EXPECT_EQ(runProgram(parts).kind, Ending::Kind::outputLost);
    EXPECT_TRUE(channels.bytes.empty());
}

TEST_F(ProgramFlow, AResizeRedrawsAndTheDisplayGoesOn) {
    wait.onWait = [&](int displayWaits) {
        if (displayWaits == 2)
            type(' ');
        // The second wait reports a timeout although a key was typed during it; the next frame
        // finds the key in the queue all the same.
        return displayWaits == 1 ? HostWait::Wake::resize : HostWait::Wake::timeout;
    };
    runToTheEnd();
    EXPECT_EQ(terminal.redraws, 1);
}

// Keys that never stop coming skip the sleep, but not the look for a termination.
TEST_F(ProgramFlow, ATerminationSignalIsActedOnWhileKeysKeepComing) {
    for (int i = 0; i < 100; ++i)
        type('y');
    wait.reason = TerminationReason::terminated;
    wait.onWait = [&](int) {
        return wait.calls.size() == 3 ? HostWait::Wake::termination : HostWait::Wake::timeout;
    };
    EXPECT_EQ(runProgram(parts).kind, Ending::Kind::termination);
    // The third wait brings the termination, and each frame before it took one key: 100 - 3 leaves
    // 97.
    EXPECT_EQ(terminal.keys.waiting(), 97u) << "not one key per frame";
    EXPECT_TRUE(channels.bytes.empty());
}

TEST_F(ProgramFlow, AStopDuringTheDisplayGivesTheTerminalBackAndRedrawsAfter) {
    wait.onWait = [&](int displayWaits) {
        if (displayWaits == 2)
            type(' ');
        return displayWaits == 1 ? HostWait::Wake::stop : HostWait::Wake::timeout;
    };
    runToTheEnd();
    // The stop was acted on after the first wait and before any other was made.
    EXPECT_EQ(wait.stoppedAt, (std::vector<std::size_t>{1}));
    EXPECT_EQ(terminal.suspends, 1);
    EXPECT_EQ(terminal.redraws, 1);
}

// A stop between two bytes would break the pacing the board needs: it waits for the end.
TEST_F(ProgramFlow, AStopDuringTheDownloadIsHeldUntilItsEnd) {
    type(' ');
    wait.onWait = [&](int) {
        // With the space already typed there is no display sleep, and the third wait falls within
        // the download.
        return wait.calls.size() == 3 ? HostWait::Wake::stop : HostWait::Wake::timeout;
    };
    runToTheEnd();
    EXPECT_EQ(channels.bytes.size(), 6u);
    ASSERT_EQ(wait.stoppedAt.size(), 1u);
    // stoppedAt holds the number of waits made before the stop. If it equals the final count, no
    // pause came after the stop, so the download's pacing was not broken.
    EXPECT_EQ(wait.stoppedAt.front(), wait.calls.size()) << "stopped before the last pause";
    EXPECT_EQ(row(15), "    Current Time and Date downloaded");
    EXPECT_EQ(terminal.suspends, 1);
}

// The pauses own their deadline: a resize during the download, coming at the end of every
// pause, is drawn where the next pause has room for it, the redraw however slow, and no byte
// leaves late; the last one is drawn after the download.
TEST_F(ProgramFlow, AResizeDuringTheDownloadNeverHoldsUpAByte) {
    type(' ');
    terminal.onRedraw = [&] { clock.advance(0.25); };
    wait.onWait = [&](int) {
        return wait.calls.back().watchInput ? HostWait::Wake::timeout : HostWait::Wake::resize;
    };
    runToTheEnd();
    ASSERT_EQ(channels.times.size(), 6u);
    for (std::size_t i = 1; i < channels.times.size(); ++i) {
        EXPECT_LE(channels.times[i] - channels.times[i - 1], 0.41) << "byte " << i + 1;
    }
    EXPECT_EQ(terminal.redraws, 7);
    EXPECT_EQ(row(15), "    Current Time and Date downloaded");
}

// The completion line says every byte has left: a line still holding the last one after the
// pause that follows it is waited for, and one that never takes it fails at its write.
TEST(ProgramFlowCompletion, TheCompletionLineComesOnlyOnceEveryByteHasLeft) {
    struct Case {
        const char* what;
        double sendingTakes;
        bool lineStops;
        Ending::Kind kind;
        const char* completion;
    };
    const Case cases[] = {
        {"gone inside the pause", 0, false, Ending::Kind::normal,
         "    Current Time and Date downloaded"},
        {"taken late, within the bound", 1.5, false, Ending::Kind::normal,
         "    Current Time and Date downloaded"},
        {"never taken", 2.0, true, Ending::Kind::failure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeClock clock;
        RecordingTerminal terminal;
        ScriptedWait wait(clock);
        RecordingChannels channels{clock};
        channels.sendingTakes = c.sendingTakes;
        channels.lineStops = c.lineStops;
        TextConsole console(terminal.size(), {1, 1}, terminal.keys);
        ProgramParts parts{clock, wait, terminal, console, channels, false, RunChoices{0, false}};
        terminal.keys.type({' ', 0});
        const Ending ending = runProgram(parts);
        EXPECT_EQ(ending.kind, c.kind);
        if (c.lineStops) {
            EXPECT_EQ(ending.number, error::deviceTimeout);
            EXPECT_EQ(ending.site, failureSite(CallSite::yearWrite));
        }
        ASSERT_EQ(channels.times.size(), 6u);
        ASSERT_EQ(channels.sentAt.size(), 1u);
        // Asked after the whole pause that follows the last byte.
        EXPECT_GE(channels.sentAt.front() - channels.times.back(), 0.4 + c.sendingTakes);
        const std::string text = rowText(console.screen(), 15);
        EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), c.completion);
    }
}

TEST_F(ProgramFlow, AFailedOpenLeavesTheBlankBlueScreenAndNamesTheOpenSite) {
    channels.openFailure = error::deviceUnavailable;
    const Ending ending = runProgram(parts);
    EXPECT_EQ(ending.kind, Ending::Kind::failure);
    EXPECT_EQ(ending.number, error::deviceUnavailable);
    EXPECT_EQ(ending.site, failureSite(CallSite::openChannel));
    // back() on an empty list is undefined, so the test must end here if no frame was shown.
    ASSERT_FALSE(terminal.shown.empty());
    DisplayMemory blankBlue(25, 80);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c)
            blankBlue.at(r, c) = Cell{' ', 0x17};
    }
    // Compares the whole last frame, so a single character or colour left on the screen by the
    // failed open would show.
    EXPECT_TRUE(terminal.shown.back() == blankBlue);
    EXPECT_EQ(console.cursor().row, 1);
    EXPECT_EQ(console.cursor().column, 1);
}

// Standard input as a test feeds it: bytes once they have arrived, then perhaps its end.
class FedInput : public ByteInput {
  public:
    Result readByte() override {
        if (!bytes.empty()) {
            const auto byte = static_cast<std::uint8_t>(bytes.front());
            bytes.pop_front();
            return {Status::byte, byte};
        }
        return {ended ? Status::end : Status::noneYet};
    }
    std::deque<char> bytes;
    bool ended = false;
};

// A run whose port opens as it starts, at the clock's offset 0 (14:05:07.00), and whose space
// bar arrives at `spaceAt`, typed or from standard input, which then ends at once.
struct SettleRun {
    SettleRun(double settleSeconds, double spaceAt, bool fromStandardInput)
        : console(terminal.size(), {1, 1}, terminal.keys, nullptr,
                  fromStandardInput ? &input : nullptr),
          parts{clock,
                wait,
                terminal,
                console,
                channels,
                fromStandardInput,
                RunChoices{settleSeconds, false}} {
        wait.inputAt = spaceAt;
        wait.arrive = [this, fromStandardInput] {
            if (fromStandardInput) {
                input.bytes.push_back(' ');
                input.ended = true;
            } else {
                terminal.keys.type({' ', 0x39});
            }
        };
    }

    // The first byte's time after the open.
    double firstByteAt() const { return channels.times.at(0) - 1000; }

    // The times of day shown, each once, "14 : 5 : 8" for 14:05:08.
    std::vector<std::string> shownTimes() const {
        std::vector<std::string> times;
        for (const DisplayMemory& screen : terminal.shown) {
            const std::string row = fakes::rowText(screen, 3);
            const std::string time = row.substr(9, row.find_last_not_of(' ') - 8);
            if (row.starts_with("  Time   ") && (times.empty() || times.back() != time)) {
                times.push_back(time);
            }
        }
        return times;
    }

    fakes::FakeClock clock;  // its monotonic clock reads 1000 at the open
    RecordingTerminal terminal;
    ScriptedWait wait{clock};
    RecordingChannels channels{clock};
    FedInput input;
    TextConsole console;
    ProgramParts parts;
};

TEST(SettleTime, ASpaceBeforeTheBoardCouldStartWaitsForItAndTheSampleIsTakenThen) {
    const struct {
        const char* name;
        double settle;
        double spaceAt;
        bool fromStandardInput;
        double takenAt;
        std::uint8_t seconds;  // the download's first byte: the sample's seconds
    } cases[] = {
        {"typed 0.1 s after the open", 2, 0.1, false, 2.0, 0x09},
        // Its end comes just after the space and is never read: the space downloads.
        {"from standard input, which then ends", 2, 0.1, true, 2.0, 0x09},
        {"a settle time between two seconds", 2.5, 0.1, true, 2.5, 0x09},
        {"after the settle time: at once", 2, 3.0, false, 3.0, 0x10},
        {"no settle time", 0, 0.1, true, 0.1, 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettleRun run(c.settle, c.spaceAt, c.fromStandardInput);
        EXPECT_EQ(runProgram(run.parts).kind, Ending::Kind::normal);
        ASSERT_EQ(run.channels.bytes.size(), 6u);
        EXPECT_EQ(run.channels.bytes.front(), c.seconds);
        // The download's first pause (0.4 s to 0.41 s) comes before its first byte.
        EXPECT_GE(run.firstByteAt(), c.takenAt + 0.4);
        EXPECT_LE(run.firstByteAt(), c.takenAt + 0.41);
        // Nothing is read after the space; the waits until it is taken are one per second
        // shown and one to the settle time.
        int heldWaits = 0;
        for (const ScriptedWait::Call& call : run.wait.calls) {
            if (call.endsAt > c.spaceAt && call.endsAt <= c.takenAt + 1e-6) {
                EXPECT_FALSE(call.watchInput) << "a wait ending at " << call.endsAt;
                ++heldWaits;
            }
        }
        EXPECT_LE(heldWaits, static_cast<int>(std::ceil(c.takenAt - c.spaceAt)) + 1);
    }
}

// While the space waits, the time shown goes on second by second.
TEST(SettleTime, TheScreenKeepsUpdatingWhileTheSpaceWaits) {
    SettleRun run(2, 0.1, false);
    EXPECT_EQ(runProgram(run.parts).kind, Ending::Kind::normal);
    EXPECT_EQ(run.shownTimes(),
              (std::vector<std::string>{"14 : 5 : 7", "14 : 5 : 8", "14 : 5 : 9"}));
}

}  // namespace
}  // namespace korvalin
