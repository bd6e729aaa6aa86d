#include "app/host_run.h"

#include <new>

#include "app/program_flow.h"
#include "console/text_console.h"
#include "runtime/end_sequence.h"
#include "runtime/outside_text.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

// Long enough to see the prompt before the keys typed so far are thrown away.
constexpr double promptPause = 0.2;
constexpr double keyWaitSlice = 60.0;

class ChannelTableOutput : public ChannelOutput {
  public:
    explicit ChannelTableOutput(ChannelTable& table) : table_(table) {}
    void openSerialChannel(std::string_view spec, int channel) override {
        table_.openSerialChannel(spec, channel);
    }
    void selectOutputChannel(int channel) override { table_.selectOutputChannel(channel); }
    void writeChannelText(std::string_view text) override { table_.writeChannelText(text); }
    void endOutput() override { table_.endOutput(); }
    void noteDownloadHeldUp(int channel, double seconds, int lastByteSent) override {
        table_.noteDownloadHeldUp(channel, seconds, lastByteSent);
    }

  private:
    ChannelTable& table_;
};

class HostEndServices : public EndServices {
  public:
    HostEndServices(TextConsole& console, Terminal& terminal, ChannelTable& channels,
                    HostWait& wait, bool interactive)
        : console_(console),
          terminal_(terminal),
          channels_(channels),
          wait_(wait),
          interactive_(interactive) {}

    void writeDirect(std::string_view text) override {
        try {
            console_.writeDirect(text);
        } catch (const OutputLost&) {
            // Nobody is left to read the report.
        }
        show();
    }

    void closeAllChannels() override { channels_.closeAllChannels(); }

    bool interactive() const override { return interactive_; }

    std::optional<TerminationReason> termination() const override { return wait_.termination(); }

    std::optional<TerminationReason> awaitKey() override {
        try {
            return awaitKeyUnlessEnded();
        } catch (const TerminationRequested& requested) {
            return requested.reason;  // the terminal could no longer be read
        }
    }

    void restoreConsole(CursorAtEnd cursor) override {
        terminal_.restore(cursor == CursorAtEnd::belowTheText ? console_.belowTheText()
                                                              : console_.cursor());
    }

  private:
    std::optional<TerminationReason> awaitKeyUnlessEnded() {
        show();
        switch (wait_.waitForEvent(promptPause, false)) {
            case HostWait::Wake::termination:
                return wait_.termination();
            case HostWait::Wake::stop:
                stopWithTheTerminalGivenBack(terminal_, wait_, console_);
                break;
            default:
                break;
        }
        Keyboard& keyboard = terminal_.keyboard();
        while (keyboard.keyWaiting()) {
            keyboard.takeKey();
        }
        while (!keyboard.keyWaiting()) {
            switch (wait_.waitForEvent(keyWaitSlice, true)) {
                case HostWait::Wake::termination:
                    return wait_.termination();
                case HostWait::Wake::resize:
                    terminal_.redrawAll();
                    break;
                case HostWait::Wake::stop:
                    stopWithTheTerminalGivenBack(terminal_, wait_, console_);
                    break;
                default:
                    break;
            }
        }
        keyboard.takeKey();
        return std::nullopt;
    }

    void show() {
        terminal_.present(console_.screen(), console_.cursor(), console_.cursorVisible());
    }

    TextConsole& console_;
    Terminal& terminal_;
    ChannelTable& channels_;
    HostWait& wait_;
    bool interactive_;
};

Ending runUntilEnd(ProgramParts& parts) {
    try {
        runProgram(parts);
    } catch (const NormalEnd&) {
        return Ending{};
    } catch (const InputEnded&) {
        return Ending{Ending::Kind::inputEnded, 0, {}, {}};
    } catch (const TerminationRequested& requested) {
        return Ending{Ending::Kind::termination, 0, {}, requested.reason};
    } catch (const ProgramFailure& failure) {
        return Ending{Ending::Kind::failure, failure.number, failure.site, {}};
    } catch (const OperationFailed& failed) {
        return Ending{Ending::Kind::failure, failed.number, {}, {}};
    } catch (const OutputLost& lost) {
        if (lost.readerGone) {
            return Ending{Ending::Kind::termination, 0, {}, TerminationReason::outputClosed};
        }
        return Ending{Ending::Kind::outputLost, 0, {}, {}};
    } catch (const std::bad_alloc&) {
        return Ending{Ending::Kind::failure, error::startupOutOfMemory, {}, {}};
    }
    return Ending{};
}

}  // namespace

int runOnHost(const HostParts& host) {
    TextConsole console(host.terminal.size(), host.terminal.startCursor(), host.terminal.keyboard(),
                        host.redirectedOutput, host.redirectedInput);
    ChannelTable channels(host.serialHost);
    ChannelTableOutput channelOutput(channels);
    ProgramParts parts{host.clock, host.wait,     host.terminal,
                       console,    channelOutput, host.redirectedInput != nullptr};
    const Ending ending = runUntilEnd(parts);
    HostEndServices services(console, host.terminal, channels, host.wait,
                             host.redirectedInput == nullptr && host.redirectedOutput == nullptr);
    return runEndSequence(ending, services);
}

std::optional<int> answerCommandLine(const CommandLine& line,
                                     const std::function<std::vector<FoundPort>()>& findPorts,
                                     TextOutput& out, TextOutput& errors) {
    switch (line.action) {
        case CommandLine::Action::help:
            return writeAnswer(out, errors, usageText());
        case CommandLine::Action::version:
            return writeAnswer(out, errors, versionText());
        case CommandLine::Action::list:
            return answerPortList(findPorts(), out, errors);
        case CommandLine::Action::usageError:
            // The message quotes the argument as it was given.
            errors.write("korvalin: " + escapedControls(line.message) +
                         "\nTry 'korvalin --help' for more information.\n");
            return 2;
        case CommandLine::Action::run:
            break;
    }
    return std::nullopt;
}

}  // namespace korvalin
