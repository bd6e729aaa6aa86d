#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_console.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/output_calls.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/window_hold.h"

namespace korvalin {
namespace {

using fakes::FakeConsole;
using fakes::inputHandle;
using fakes::key;
using fakes::outputHandle;
using fakes::userInputMode;
using testing::ElementsAre;

// A wait whose wakes the test gives in turn, each able to act first (a key typed meanwhile).
struct ScriptedWait final : HostWait {
    Wake waitForEvent(double, bool watchInput) override {
        watched.push_back(watchInput);
        if (script.empty()) {
            ADD_FAILURE() << "a wait more than the test gave";
            return Wake::termination;
        }
        const std::function<Wake()> step = script.front();
        script.pop_front();
        return step();
    }
    std::optional<TerminationReason> termination() const override { return std::nullopt; }
    void stopUntilContinued() override {}
    void passRemainingOutput() override {}
    void giveSignalsBack() override {}
    std::optional<std::string> failure() const override { return std::nullopt; }

    std::deque<std::function<Wake()>> script;
    std::vector<bool> watched;
};

struct WrittenText final : TextOutput {
    std::optional<std::string> write(std::string_view text) override {
        lines.emplace_back(text);
        return std::nullopt;
    }
    std::vector<std::string> lines;
};

// Only a console korvalin has to itself closes with it: not one that cmd, PowerShell or a
// shell in Windows Terminal shares, nor a run whose keys come from redirected input.
TEST(WindowsWindowHold, OnlyAConsoleOfItsOwnIsHeldAtTheEnd) {
    const struct {
        const char* how;
        DWORD processes;
        bool inputRedirected;
        bool held;
    } cases[] = {
        {"a double-click", 1, false, true},
        {"from cmd or PowerShell", 2, false, false},
        {"from a batch file in cmd", 3, false, false},
        {"a console of its own, keys from a pipe", 1, true, false},
        {"no console at all", 0, true, false},
    };
    for (const auto& c : cases) {
        FakeConsole console;
        console.processes = c.processes;
        EXPECT_EQ(holdsTheWindowAtEnd(console, c.inputRedirected), c.held) << c.how;
    }
}

// Keys typed during the run do not close the window: only one after the prompt does, read in
// the program's own input mode, which is put back after. The prompt is the window's own, or the
// failure report's, which then stands above already: one prompt, one key.
TEST(WindowsWindowHold, TheWindowClosesAtTheFirstKeyAfterThePrompt) {
    const struct {
        ClosePrompt prompt;
        std::vector<std::string> promptShown;
        std::vector<std::string> written;
    } cases[] = {
        {ClosePrompt::own,
         {"Press any key to close this window"},
         {"Press any key to close this window", "\n"}},
        {ClosePrompt::thereAlready, {}, {}},
    };
    for (const auto& c : cases) {
        FakeConsole console;
        ConsoleKeyboard keyboard(console, inputHandle);
        ScriptedWait wait;
        WrittenText text;
        console.waiting = {key(L' ', 57), key(L'x', 45)};  // typed before the prompt
        wait.script = {
            [&] {
                EXPECT_EQ(console.inputMode, programInputMode);
                EXPECT_EQ(text.lines, c.promptShown);
                return HostWait::Wake::timeout;
            },
            [&] { return HostWait::Wake::timeout; },
            [&] {
                console.waiting = {key(3, 46, true)};  // Ctrl+C, a key like any other
                return HostWait::Wake::input;
            },
        };
        awaitKeyToClose(console, inputHandle, keyboard, wait, text, c.prompt);
        EXPECT_TRUE(wait.script.empty()) << "closed before the key";
        EXPECT_THAT(wait.watched, ElementsAre(false, true, true));
        EXPECT_EQ(console.inputMode, userInputMode);
        EXPECT_EQ(text.lines, c.written);
    }
}

TEST(WindowsWindowHold, AWindowClosedMeanwhileEndsTheWait) {
    FakeConsole console;
    ConsoleKeyboard keyboard(console, inputHandle);
    ScriptedWait wait;
    WrittenText text;
    wait.script = {[] { return HostWait::Wake::timeout; },
                   [] { return HostWait::Wake::termination; }};
    awaitKeyToClose(console, inputHandle, keyboard, wait, text, ClosePrompt::own);
    EXPECT_TRUE(wait.script.empty());
    EXPECT_EQ(console.inputMode, userInputMode);
}

// The hold's own wait, with no timer: the pause after the prompt passes, then a key comes.
struct KeyAfterThePause final : WaitCalls {
    explicit KeyAfterThePause(FakeConsole& console) : console(console) {}
    HANDLE createTimer(DWORD) override { return nullptr; }
    void closeTimer(HANDLE) override {}
    bool setTimer(HANDLE, LONGLONG) override { return false; }
    DWORD waitForAny(const std::vector<HANDLE>& handles, DWORD) override {
        if (++waits == 1) {
            return WAIT_TIMEOUT;
        }
        console.waiting = {key(L'x', 45)};
        const auto found = std::find(handles.begin(), handles.end(), inputHandle);
        EXPECT_NE(found, handles.end()) << "the console's input not watched";
        return WAIT_OBJECT_0 + static_cast<DWORD>(found - handles.begin());
    }
    DWORD lastError() override { return ERROR_SUCCESS; }
    std::string systemMessage(DWORD) override { return {}; }
    long long monotonicMs() override { return 0; }

    FakeConsole& console;
    int waits = 0;
};

// The console's screen as the hold writes to it.
struct ScreenText final : OutputCalls {
    bool isConsole(HANDLE) override { return true; }
    DWORD writeConsole(HANDLE handle, std::wstring_view text) override {
        EXPECT_EQ(handle, outputHandle) << "written elsewhere than the console's screen";
        written += utf8FromWide(text);
        return ERROR_SUCCESS;
    }
    DWORD writeFile(HANDLE, const void*, DWORD, DWORD&) override {
        ADD_FAILURE() << "the screen written as a file";
        return ERROR_INVALID_HANDLE;
    }
    std::string systemMessage(DWORD) override { return {}; }
    [[noreturn]] void endProcess(DWORD) override { throw std::logic_error("ended"); }

    std::string written;
};

// The hold opens the console's own screen, whatever standard output is, writes its prompt
// there unless the failure report's stands above already, waits for one key and gives the
// screen back; without a screen to write to, it does not wait at all.
TEST(WindowsWindowHold, TheHoldWaitsOnTheConsolesOwnScreen) {
    const struct {
        const char* what;
        bool screen;
        ClosePrompt prompt;
        std::string written;
        int waits;
        std::vector<std::string> log;
    } cases[] = {
        {"its own prompt",
         true,
         ClosePrompt::own,
         "Press any key to close this window\n",
         2,
         {"open the screen", "close the screen"}},
        {"the report's prompt",
         true,
         ClosePrompt::thereAlready,
         "",
         2,
         {"open the screen", "close the screen"}},
        {"no screen", false, ClosePrompt::own, "", 0, {"open the screen"}},
    };
    for (const auto& c : cases) {
        FakeConsole console;
        if (!c.screen) {
            console.screen = nullptr;
        }
        KeyAfterThePause waitCalls(console);
        ScreenText screen;
        holdTheWindow(console, screen, waitCalls, inputHandle, c.prompt);
        EXPECT_EQ(screen.written, c.written) << c.what;
        EXPECT_EQ(waitCalls.waits, c.waits) << c.what;
        EXPECT_EQ(console.log, c.log) << c.what;
        EXPECT_EQ(console.inputMode, userInputMode) << c.what;
    }
}

}  // namespace
}  // namespace korvalin
