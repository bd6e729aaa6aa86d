#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fake_console.h"
#include "platform/windows/console_terminal.h"
#include "platform/windows/window_hold.h"

namespace korvalin {
namespace {

using fakes::FakeConsole;
using fakes::inputHandle;
using fakes::key;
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

}  // namespace
}  // namespace korvalin
