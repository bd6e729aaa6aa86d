// korvalin: sets a DS1307 clock board from the host's clock over the first serial port.
#include <cstdio>
#include <new>

#include "app/program_flow.h"
#include "app/usage.h"
#include "console/text_console.h"
#include "platform/linux/host_clock.h"
#include "platform/linux/host_wait.h"
#include "platform/linux/serial_host.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/standard_handles.h"
#include "platform/linux/standard_input.h"
#include "platform/linux/standard_output.h"
#include "runtime/end_sequence.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

// The smallest screen the layout fits on.
constexpr TerminalSize smallestLayout{16, 48};
// Long enough to see the prompt before the keys typed so far are thrown away.
constexpr double promptPause = 0.2;
// Bounds a single wait, not the time the user has: after 60 s without an event the loop in
// awaitKey simply waits again.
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

  private:
    // Borrowed, not owned: the table is declared before this adapter in runKorvalin, so it is
    // destroyed after it.
    ChannelTable& table_;
};

class HostEndServices : public EndServices {
  public:
    HostEndServices(TextConsole& console, Terminal& terminal, ChannelTable& channels,
                    HostWait& wait, StandardHandles handles)
        : console_(console),
          terminal_(terminal),
          channels_(channels),
          wait_(wait),
          handles_(handles) {}

    void writeDirect(std::string_view text) override {
        try {
            console_.writeDirect(text);
        } catch (const OutputLost&) {
            // Nobody is left to read the report.
        }
        // Outside the try block on purpose: the screen is brought up to date whether or not the
        // console's write got through.
        show();
    }

    void closeAllChannels() override { channels_.closeAllChannels(); }

    // Redirecting either input or output is enough to make the run non-interactive; both must be
    // the terminal for this to be true.
    bool interactive() const override {
        return !handles_.inputRedirected && !handles_.outputRedirected;
    }

    // Shows the screen, pauses briefly, discards the keys typed so far, then waits for a fresh
    // one. An empty result means the key came; otherwise the result is the reason the program was
    // asked to end.
    std::optional<TerminationReason> awaitKey() override {
        show();
        switch (wait_.waitForEvent(promptPause, false)) {
            case HostWait::Wake::termination:
                return wait_.termination();
            case HostWait::Wake::stop:
                // After a stop the pause is not started again; control goes straight on to
                // discarding the keys, which also covers those typed around the stop.
                stopWithTheTerminalGivenBack(terminal_, wait_, console_);
                break;
            default:
                break;
        }
        Keyboard& keyboard = terminal_.keyboard();
        // Empties the queue before the real wait, so that a key pressed earlier in the run cannot
        // count as the answer to the prompt.
        while (keyboard.keyWaiting()) {
            keyboard.takeKey();
        }
        // A resize, a stop or a slice that ran out leads back to this test, so only a waiting key
        // or a termination ends the loop.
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
        // The key is consumed and its value dropped: any key will do.
        keyboard.takeKey();
        return std::nullopt;
    }

    void restoreConsole(CursorAtEnd cursor) override {
        terminal_.restore(cursor == CursorAtEnd::belowTheText ? console_.belowTheText()
                                                              : console_.cursor());
    }

  private:
    // Sends the console's whole state, with its cursor and the cursor's visibility, to the
    // terminal. Changes to the console are not seen until this is called, which is why writeDirect
    // and awaitKey both do so.
    void show() {
        terminal_.present(console_.screen(), console_.cursor(), console_.cursorVisible());
    }

    TextConsole& console_;
    Terminal& terminal_;
    ChannelTable& channels_;
    HostWait& wait_;
    StandardHandles handles_;
};

// Turns the exceptions that can end the flow into an Ending, so that runKorvalin goes on to the
// end sequence and the terminal is restored. An exception not caught here would skip that sequence
// and leave runKorvalin.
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
        // Thrown by atSite, so it carries the step's address along with the error number. A write
        // that fails while the seconds are sent, for example, is reported at 0E6B:0169.
        return Ending{Ending::Kind::failure, failure.number, failure.site, {}};
    } catch (const OperationFailed& failed) {
        // Raised outside any atSite step, so there is a number but no site to report.
        return Ending{Ending::Kind::failure, failed.number, {}, {}};
    } catch (const OutputLost& lost) {
        // A reader that has gone away is treated as a request to end, with outputClosed as its
        // reason; any other loss of output gets an ending of its own.
        if (lost.readerGone) {
            return Ending{Ending::Kind::termination, 0, {}, TerminationReason::outputClosed};
        }
        return Ending{Ending::Kind::outputLost, 0, {}, {}};
    } catch (const std::bad_alloc&) {
        // Memory that runs out during the flow is reported as a numbered failure through the end
        // sequence, unlike memory that runs out before it, which the handler on main answers.
        return Ending{Ending::Kind::failure, error::startupOutOfMemory, {}, {}};
    }
    return Ending{};
}

// Builds the parts of one run in the order they depend on each other, runs the flow and the end
// sequence, and then writes the remaining messages. Locals are destroyed in reverse order, so the
// channel table goes before the serial host it refers to, and the terminal before the wait.
int runKorvalin(const std::string& portOption) {
    const StandardHandles handles = standardHandlesAtStart();
    // Handlers go in before the terminal is opened, so curses leaves them alone.
    LinuxHostWait wait;
    // Declared outside the try block because the terminal and the note in it are needed until the
    // end of the run.
    OpenedTerminal opened;
    try {
        opened = openHostTerminal(handles.outputRedirected, smallestLayout);
    } catch (const TerminalRefused& refused) {
        std::fprintf(stderr, "%s\n", refused.message.c_str());
        return exitFailure;
    }
    const std::unique_ptr<Terminal>& terminal = opened.terminal;
    // The wait has to watch the descriptor that input really comes from: 0 when input is
    // redirected, otherwise the one the terminal reads.
    wait.watchInput(handles.inputRedirected ? 0 : terminal->inputDescriptor());
    StandardOutput standardOutput;
    StandardInput standardInput;
    // The two stream objects exist in every run, but the console is given a pointer only for a
    // redirected stream; null stands for the terminal.
    TextConsole console(terminal->size(), terminal->startCursor(), terminal->keyboard(),
                        handles.outputRedirected ? &standardOutput : nullptr,
                        handles.inputRedirected ? &standardInput : nullptr);
    const std::unique_ptr<SerialHost> serialHost = makeLinuxSerialHost(portOption);
    ChannelTable channels(*serialHost);
    ChannelTableOutput channelOutput(channels);
    LinuxHostClock clock;
    ProgramParts parts{clock, wait, *terminal, console, channelOutput, handles.inputRedirected};
    const Ending ending = runUntilEnd(parts);
    HostEndServices services(console, *terminal, channels, wait, handles);
    const int status = runEndSequence(ending, services);
    // After the terminal is restored, so these lines stay above the shell's prompt.
    if (const std::optional<PortProblem>& problem = serialHost->problem()) {
        writePortDiagnosis(*problem, hostSystemRoots);
    }
    standardOutput.reportLostOutput();
    if (!opened.noteAfterEnd.empty()) {
        std::fprintf(stderr, "%s\n", opened.noteAfterEnd.c_str());
    }
    return status;
}

}  // namespace
}  // namespace korvalin

// The try block spans the whole function body, so it also catches memory running out while the
// command line is parsed or the parts are built, where runUntilEnd is not yet in place.
int main(int argc, char** argv) try {
    // Comes first because POSIX gives a new descriptor the lowest free number: a file opened while
    // 0, 1 or 2 is closed would take the place of a standard stream.
    korvalin::openClosedStandardHandles();
    using korvalin::CommandLine;
    const CommandLine commandLine = korvalin::parseCommandLine(argc, argv);
    // Every action except run returns its exit status from here, before the terminal or a serial
    // port is touched.
    switch (commandLine.action) {
        case CommandLine::Action::help:
            return korvalin::writeAnswer(stdout, stderr, korvalin::usageText());
        case CommandLine::Action::version:
            return korvalin::writeAnswer(stdout, stderr, korvalin::versionText());
        case CommandLine::Action::list:
            return korvalin::answerPortList(korvalin::findSerialPorts(korvalin::hostSystemRoots),
                                            stdout, stderr);
        case CommandLine::Action::usageError:
            std::fprintf(stderr, "korvalin: %s\nTry 'korvalin --help' for more information.\n",
                         commandLine.message.c_str());
            return 2;
        case CommandLine::Action::run:
            break;
    }
    return korvalin::runKorvalin(commandLine.port);
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
