#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host_run.h"
#include "console_fakes.h"
#include "fake_clock.h"
#include "platform/serial_port_names.h"

namespace korvalin {
namespace {

using fakes::CapturedOutput;
using fakes::QueuedKeyboard;
using fakes::rowText;

class ShownTerminal final : public Terminal {
  public:
    TerminalSize size() const override { return {25, 80}; }
    // Keeps a copy, since the test looks at the screen after runOnHost has returned; shown stays
    // empty until the first call.
    void present(const DisplayMemory& screen, CursorPosition, bool) override { shown = screen; }
    void redrawAll() override {}
    void suspend(CursorPosition) override {}
    Keyboard& keyboard() override { return keys; }
    void restore(CursorPosition) override {}

    QueuedKeyboard keys;
    std::optional<DisplayMemory> shown;
};

// Every wait lasts its length; one that watches the keys gets one.
class KeyGivingWait final : public HostWait {
  public:
    explicit KeyGivingWait(QueuedKeyboard& keys) : keys_(keys) {}
    Wake waitForEvent(double, bool watchInput) override {
        if (!watchInput) {
            return Wake::timeout;
        }
        ++keyWaits;
        // The key goes into the keyboard the terminal hands out, so it is there to be read once
        // Wake::input is returned.
        keys_.type({'x', 45});
        return Wake::input;
    }
    std::optional<TerminationReason> termination() const override { return std::nullopt; }
    void stopUntilContinued() override {}
    void passRemainingOutput() override {}
    void giveSignalsBack() override {}
    std::optional<std::string> failure() const override { return std::nullopt; }

    int keyWaits = 0;

  private:
    QueuedKeyboard& keys_;
};

class AbsentPort final : public SerialHost {
  public:
    std::unique_ptr<SerialDevice> claimPort(int) override {
        // No device is returned: the claim fails here, and the port's name and the cause turn up
        // in the error text checked at the end.
        PortFailures{"COM1"}.raise(PortCause::noSuchDevice, error::deviceUnavailable);
    }
    std::string deviceName(int) const override { return "COM1"; }
};

struct WrittenText final : TextOutput {
    std::optional<std::string> write(std::string_view written) override {
        text += written;
        return std::nullopt;
    }
    std::string text;
};

bool showsThePrompt(const DisplayMemory& screen) {
    for (int row = 1; row <= screen.rows(); ++row) {
        // Only the start of the row is compared, so text after the prompt does not matter.
        if (rowText(screen, row).starts_with("Hit any key to return to system")) {
            return true;
        }
    }
    return false;
}

// The failure report's prompt asks for one key: taken in the end sequence, or left to a root
// whose window holds the lines after the end, read once the port's diagnosis stands below the
// prompt. A report without a prompt leaves nothing owed.
TEST(HostRun, TheFailureReportsKeyIsTakenOnceWhereTheRootSays) {
    const struct {
        const char* what;
        bool outputRedirected;
        bool keyAfterTheEnd;
        int keyWaits;
        bool lastWordTaken;
        // True only where a prompt was shown and its key not taken: with redirected output there
        // is no prompt, so keyAfterTheEnd leaves nothing owed.
        bool keyOwed;
    } cases[] = {
        {"taken at the prompt", false, false, 1, true, false},
        {"left to the window's hold", false, true, 0, false, true},
        {"no prompt: output redirected", true, true, 0, false, false},
    };
    for (const auto& c : cases) {
        // Fresh parts for each case, so that no typed key, wait count or error text carries over.
        // The terminal comes before the wait, which holds a reference to its keys.
        fakes::FakeClock clock;
        ShownTerminal terminal;
        KeyGivingWait wait(terminal.keys);
        AbsentPort port;
        CapturedOutput redirected;
        WrittenText out;
        WrittenText errors;
        const HostTexts texts{};
        const HostBasics host{texts, [](TerminationReason) { return 9; },
                              [] { return std::vector<FoundPort>{}; }, out, errors};
        const RunEnd end = runOnHost({clock,
                                      wait,
                                      terminal,
                                      port,
                                      c.outputRedirected ? &redirected : nullptr,
                                      nullptr,
                                      {},
                                      c.keyAfterTheEnd},
                                     host, RunChoices{});
        EXPECT_EQ(end.status, 1) << c.what;
        EXPECT_EQ(wait.keyWaits, c.keyWaits) << c.what;
        EXPECT_EQ(end.lastWordTaken, c.lastWordTaken) << c.what;
        EXPECT_EQ(end.keyOwed, c.keyOwed) << c.what;
        ASSERT_TRUE(terminal.shown) << c.what;
        // With redirected output a screen is still presented, but without the prompt.
        EXPECT_EQ(showsThePrompt(*terminal.shown), !c.outputRedirected) << c.what;
        EXPECT_TRUE(errors.text.starts_with("korvalin: COM1: no such device")) << c.what;
    }
}

}  // namespace
}  // namespace korvalin
