#include "platform/windows/windows_host_wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "fake_console.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/windows_host_clock.h"

namespace korvalin {
namespace {

using fakes::FakeConsole;
using fakes::inputHandle;
using fakes::key;
using fakes::resize;
using testing::ElementsAre;

constexpr DWORD highResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Far from the handles the test process itself holds.
const auto timerHandle = reinterpret_cast<HANDLE>(0x7f000030);
const auto inputReady = reinterpret_cast<HANDLE>(0x7f000040);

// The wait's calls, answered in turn: each answer says which handle of those waited on was
// signalled, or that the wait timed out or failed.
struct FakeWaitCalls final : WaitCalls {
    using Answer = std::function<DWORD(const std::vector<HANDLE>&)>;

    HANDLE createTimer(DWORD flags) override {
        timerRequests.push_back(flags);
        return refusedTimers.contains(flags) ? nullptr : timerHandle;
    }
    void closeTimer(HANDLE timer) override { EXPECT_EQ(timer, timerHandle); }
    bool setTimer(HANDLE timer, LONGLONG due) override {
        EXPECT_EQ(timer, timerHandle);
        timerDues.push_back(due);
        return true;
    }
    DWORD waitForAny(const std::vector<HANDLE>& handles, DWORD timeoutMs) override {
        waitedOn.push_back(handles);
        timeouts.push_back(timeoutMs);
        if (answers.empty()) {
            return WAIT_TIMEOUT;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        return answer(handles);
    }
    DWORD lastError() override { return error; }
    std::string systemMessage(DWORD code) override { return "message " + std::to_string(code); }
    long long monotonicMs() override { return now; }

    std::set<DWORD> refusedTimers;
    std::vector<DWORD> timerRequests;
    std::vector<LONGLONG> timerDues;
    std::vector<std::vector<HANDLE>> waitedOn;
    std::vector<DWORD> timeouts;
    std::deque<Answer> answers;
    DWORD error = ERROR_SUCCESS;
    long long now = 1000;
};

FakeWaitCalls::Answer signalled(HANDLE handle) {
    return [handle](const std::vector<HANDLE>& handles) {
        const auto found = std::find(handles.begin(), handles.end(), handle);
        EXPECT_NE(found, handles.end()) << "a handle that was not waited on";
        return WAIT_OBJECT_0 + static_cast<DWORD>(found - handles.begin());
    };
}

// The control event is the first handle of every wait.
FakeWaitCalls::Answer controlEvent() {
    return [](const std::vector<HANDLE>&) { return WAIT_OBJECT_0; };
}

FakeWaitCalls::Answer failed() {
    return [](const std::vector<HANDLE>&) { return WAIT_FAILED; };
}

TEST(WindowsWait, OnlyClosingLoggingOffAndShuttingDownEndTheProgram) {
    EXPECT_FALSE(consoleControlEndsProgram(CTRL_C_EVENT));
    EXPECT_FALSE(consoleControlEndsProgram(CTRL_BREAK_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_CLOSE_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_LOGOFF_EVENT));
    EXPECT_TRUE(consoleControlEndsProgram(CTRL_SHUTDOWN_EVENT));
}

// The pause of 0.4 s as the wait asks for it: a high-resolution timer, in 100 ns units from
// now, waited on with no timeout of its own; before Windows 10 1803 an ordinary timer; with
// none at all the wait's own timeout, in whole milliseconds.
TEST(WindowsWait, APauseIsTimedByAHighResolutionTimerWhereTheSystemHasOne) {
    const struct {
        const char* system;
        std::set<DWORD> refused;
        std::vector<DWORD> requested;
        bool timed;
    } cases[] = {
        {"Windows 10 1803 and later", {}, {highResolution}, true},
        {"an older Windows", {highResolution}, {highResolution, 0}, true},
        {"no timer at all", {highResolution, 0}, {highResolution, 0}, false},
    };
    for (const auto& c : cases) {
        FakeWaitCalls calls;
        calls.refusedTimers = c.refused;
        WindowsHostWait wait(calls);
        EXPECT_EQ(calls.timerRequests, c.requested) << c.system;
        if (c.timed) {
            calls.answers = {signalled(timerHandle)};
        }
        EXPECT_EQ(wait.waitForEvent(0.4, false), HostWait::Wake::timeout) << c.system;
        ASSERT_EQ(calls.timeouts.size(), 1u) << c.system;
        if (c.timed) {
            EXPECT_THAT(calls.timerDues, ElementsAre(-4000000)) << c.system;
            EXPECT_EQ(calls.waitedOn.front().size(), 2u) << c.system;
            EXPECT_EQ(calls.timeouts.front(), INFINITE) << c.system;
        } else {
            EXPECT_EQ(calls.waitedOn.front().size(), 1u) << c.system;
            EXPECT_EQ(calls.timeouts.front(), 400u) << c.system;
        }
    }
}

TEST(WindowsWait, AWaitOfNoTimeLooksWithoutATimer) {
    FakeWaitCalls calls;
    WindowsHostWait wait(calls);
    EXPECT_EQ(wait.waitForEvent(0, false), HostWait::Wake::timeout);
    EXPECT_TRUE(calls.timerDues.empty());
    EXPECT_THAT(calls.timeouts, ElementsAre(0u));
}

// A console input handle that is gone makes every wait fail at once: taken for a timeout, the
// display loop would spin.
TEST(WindowsWait, AFailedWaitEndsTheProgramAndKeepsItsError) {
    FakeWaitCalls calls;
    WindowsHostWait wait(calls);
    wait.watchInput(inputReady);
    EXPECT_EQ(wait.failure(), std::nullopt);
    calls.error = ERROR_INVALID_HANDLE;
    calls.answers = {failed()};
    EXPECT_EQ(wait.waitForEvent(1.0, true), HostWait::Wake::termination);
    EXPECT_EQ(wait.termination(), TerminationReason::hangUp);
    EXPECT_EQ(wait.failure(), "waiting for input failed: message 6 (error 6)");
}

TEST(WindowsWait, RedirectedInputWakesTheWaitOnlyWhenInputIsWatched) {
    FakeWaitCalls calls;
    WindowsHostWait wait(calls);
    wait.watchInput(inputReady);
    calls.answers = {signalled(inputReady)};
    EXPECT_EQ(wait.waitForEvent(1.0, true), HostWait::Wake::input);
    calls.answers = {signalled(timerHandle)};
    EXPECT_EQ(wait.waitForEvent(0.4, false), HostWait::Wake::timeout);
    EXPECT_EQ(std::count(calls.waitedOn.back().begin(), calls.waitedOn.back().end(), inputReady),
              0);
}

// In a pause (input not watched) the console is watched all the same: keys wait in the
// keyboard and the pause goes on; a window resized wakes it to be redrawn.
TEST(WindowsWait, TheConsoleIsWatchedForResizesInThePausesToo) {
    FakeWaitCalls calls;
    FakeConsole console;
    ConsoleKeyboard keyboard(console, inputHandle);
    WindowsHostWait wait(calls);
    wait.watchConsole(keyboard);

    console.waiting = {key(L'a', 30)};
    calls.answers = {signalled(inputHandle), signalled(timerHandle)};
    EXPECT_EQ(wait.waitForEvent(0.4, false), HostWait::Wake::timeout);
    EXPECT_EQ(calls.waitedOn.size(), 2u) << "the pause went on after the key";
    EXPECT_THAT(calls.timerDues, ElementsAre(-4000000)) << "to its first end";

    calls.answers = {[&](const std::vector<HANDLE>& handles) {
        console.waiting = {resize()};
        return signalled(inputHandle)(handles);
    }};
    EXPECT_EQ(wait.waitForEvent(0.4, false), HostWait::Wake::resize);

    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{'a', 30}));

    console.waiting = {key(L' ', 57)};
    calls.answers = {signalled(inputHandle)};
    EXPECT_EQ(wait.waitForEvent(1.0, true), HostWait::Wake::input);
}

// Closing the window, logging off and shutting down end the program, and give the port a
// deadline that leaves the whole end within 3 s of the event.
TEST(WindowsWait, AControlEventEndsTheProgramAndHurriesTheEnd) {
    const struct {
        DWORD event;
        TerminationReason reason;
    } cases[] = {
        {CTRL_CLOSE_EVENT, TerminationReason::hangUp},
        {CTRL_LOGOFF_EVENT, TerminationReason::terminated},
        {CTRL_SHUTDOWN_EVENT, TerminationReason::terminated},
    };
    for (const auto& c : cases) {
        FakeWaitCalls calls;
        WindowsHostWait wait(calls);
        EXPECT_EQ(wait.giveBackBy(), std::nullopt);
        EXPECT_EQ(wait.termination(), std::nullopt);
        calls.now = 5000;
        wait.noteControl(c.event);
        calls.now = 6000;
        wait.noteControl(CTRL_LOGOFF_EVENT);  // only the first counts
        calls.answers = {controlEvent()};
        EXPECT_EQ(wait.waitForEvent(0.4, false), HostWait::Wake::termination) << c.event;
        EXPECT_EQ(wait.termination(), c.reason) << c.event;
        ASSERT_TRUE(wait.giveBackBy()) << c.event;
        EXPECT_GT(*wait.giveBackBy(), 5000) << c.event;
        EXPECT_LE(*wait.giveBackBy(), 5000 + 3000) << c.event;
    }
}

// A port waits for its handle and the control event alone, for as long as it asks; the end
// wins over a port that is ready at the same moment.
TEST(WindowsWait, APortWaitsForItsHandleAndTheControlEvent) {
    const auto portReady = reinterpret_cast<HANDLE>(0x7f000050);
    using Outcome = WindowsPortWait::Outcome;
    const struct {
        const char* what;
        FakeWaitCalls::Answer answer;
        Outcome outcome;
        std::optional<std::string> failure;
    } cases[] = {
        {"the port is ready", signalled(portReady), Outcome::ready, std::nullopt},
        {"the time is up", [](const std::vector<HANDLE>&) { return WAIT_TIMEOUT; },
         Outcome::timeout, std::nullopt},
        {"the window was closed", controlEvent(), Outcome::ending, std::nullopt},
        {"the wait failed", failed(), Outcome::ending,
         "waiting for input failed: message 6 (error 6)"},
    };
    for (const auto& c : cases) {
        FakeWaitCalls calls;
        WindowsHostWait wait(calls);
        wait.watchInput(inputReady);
        calls.error = ERROR_INVALID_HANDLE;
        calls.answers = {c.answer};
        EXPECT_EQ(wait.awaitPort(portReady, 2000), c.outcome) << c.what;
        ASSERT_THAT(calls.waitedOn.back(), ElementsAre(testing::_, portReady)) << c.what;
        EXPECT_THAT(calls.timeouts, ElementsAre(2000)) << c.what;
        EXPECT_EQ(wait.failure(), c.failure) << c.what;
        // The handle before the port's is the control event: the one a closed window sets.
        const HANDLE control = calls.waitedOn.back().front();
        EXPECT_EQ(WaitForSingleObject(control, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << c.what;
        wait.noteControl(CTRL_CLOSE_EVENT);
        EXPECT_EQ(WaitForSingleObject(control, 0), WAIT_OBJECT_0) << c.what;
    }
}

// The host's own timer and events, as Wine gives them.
struct WindowsSystemWait : testing::Test {
    WindowsSystemWait() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        wait.watchInput(ready);
    }
    ~WindowsSystemWait() override { CloseHandle(ready); }

    WindowsHostClock clock;
    WindowsHostWait wait{systemWaitCalls()};
    HANDLE ready;
};

// Nothing wakes it: it lasts its whole length, and no termination is noted.
TEST_F(WindowsSystemWait, AWaitWithNothingToWakeItLastsItsLength) {
    const double start = clock.monotonicSeconds();
    EXPECT_EQ(wait.waitForEvent(0.3, true), HostWait::Wake::timeout);
    EXPECT_GE(clock.monotonicSeconds() - start, 0.29);
    EXPECT_EQ(wait.termination(), std::nullopt);
}

TEST_F(WindowsSystemWait, WaitingInputWakesItOnlyWhenInputIsWatched) {
    SetEvent(ready);
    const double start = clock.monotonicSeconds();
    EXPECT_EQ(wait.waitForEvent(30.0, true), HostWait::Wake::input);
    EXPECT_LT(clock.monotonicSeconds() - start, 10.0);
    EXPECT_EQ(wait.waitForEvent(0.05, false), HostWait::Wake::timeout);
}

TEST_F(WindowsSystemWait, AHandleThatIsGoneFailsTheWait) {
    wait.watchInput(reinterpret_cast<HANDLE>(0x7ffffff0));
    EXPECT_EQ(wait.waitForEvent(30.0, true), HostWait::Wake::termination);
    EXPECT_EQ(wait.failure(), "waiting for input failed: " +
                                  systemOutputCalls().systemMessage(ERROR_INVALID_HANDLE) +
                                  " (error 6)");
}

}  // namespace
}  // namespace korvalin
