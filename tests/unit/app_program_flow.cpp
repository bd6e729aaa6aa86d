#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
};

// Each wait lets the fake clock run for its whole length, unless `onWait` says otherwise.
class ScriptedWait : public HostWait {
  public:
    struct Call {
        double seconds;
        bool watchInput;
        double endsAt;  // the clock's offset from its start when the wait is over
    };
    explicit ScriptedWait(fakes::FakeClock& clock) : clock_(clock) {}

    Wake waitForEvent(double seconds, bool watchInput) override {
        clock_.advance(seconds);
        calls.push_back({seconds, watchInput, clock_.timeOfDayOffset});
        return onWait ? onWait(displayWaits()) : Wake::timeout;
    }
    std::optional<TerminationReason> termination() const override { return reason; }
    void stopUntilContinued() override { stoppedAt.push_back(calls.size()); }
    void passRemainingOutput() override {}
    void giveSignalsBack() override {}
    std::optional<std::string> failure() const override { return std::nullopt; }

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

  private:
    fakes::FakeClock& clock_;
};

class ProgramFlow : public ::testing::Test {
  protected:
    ProgramFlow()
        : wait(clock), console(terminal.size(), {1, 1}, terminal.keys), parts{clock,    wait,
                                                                              terminal, console,
                                                                              channels, false} {}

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
    type(' ');
    runToTheEnd();
    EXPECT_EQ(channels.opened, "COM1:9600,N,8,1,CD0,CS0,DS0,OP0 as 1");
    EXPECT_EQ(wait.displayWaits(), 0);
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
    EXPECT_EQ(console.screen().at(15, 40).attribute, 0x17);
}

TEST_F(ProgramFlow, SleepsUntilTheNextSecondAndSendsASampleTakenAfterTheKey) {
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
            EXPECT_LE(call.seconds, 1.001);
        }
    }
    // Three seconds later the frame after the key sampled 14:05:10.
    EXPECT_EQ(channels.bytes.front(), 0x10);
    EXPECT_EQ(row(3), "  Time   14 : 5 : 10");
}

TEST_F(ProgramFlow, OtherKeysAreTakenOnePerFrameWithoutSleeping) {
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

TEST_F(ProgramFlow, AResizeRedrawsAndTheDisplayGoesOn) {
    wait.onWait = [&](int displayWaits) {
        if (displayWaits == 2)
            type(' ');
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
    EXPECT_EQ(wait.stoppedAt, (std::vector<std::size_t>{1}));
    EXPECT_EQ(terminal.suspends, 1);
    EXPECT_EQ(terminal.redraws, 1);
}

// A stop between two bytes would break the pacing the board needs: it waits for the end.
TEST_F(ProgramFlow, AStopDuringTheDownloadIsHeldUntilItsEnd) {
    type(' ');
    wait.onWait = [&](int) {
        return wait.calls.size() == 3 ? HostWait::Wake::stop : HostWait::Wake::timeout;
    };
    runToTheEnd();
    EXPECT_EQ(channels.bytes.size(), 6u);
    ASSERT_EQ(wait.stoppedAt.size(), 1u);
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

TEST_F(ProgramFlow, AFailedOpenLeavesTheBlankBlueScreenAndNamesTheOpenSite) {
    channels.openFailure = error::deviceUnavailable;
    const Ending ending = runProgram(parts);
    EXPECT_EQ(ending.kind, Ending::Kind::failure);
    EXPECT_EQ(ending.number, error::deviceUnavailable);
    EXPECT_EQ(ending.site, failureSite(CallSite::openChannel));
    ASSERT_FALSE(terminal.shown.empty());
    DisplayMemory blankBlue(25, 80);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c)
            blankBlue.at(r, c) = Cell{' ', 0x17};
    }
    EXPECT_TRUE(terminal.shown.back() == blankBlue);
    EXPECT_EQ(console.cursor().row, 1);
    EXPECT_EQ(console.cursor().column, 1);
}

}  // namespace
}  // namespace korvalin
