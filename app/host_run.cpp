/*
 * Carries one run from the command line to its exit status. runCommandLine answers the requests
 * that need no run and hands the others to the function it is given; runOnHost builds the console
 * and the serial channels, runs the program and passes its ending to the end sequence. Two
 * adapters connect these: one gives the program its channel output, the other gives the end
 * sequence the console, terminal, channels and wait. Both work on the same objects as the run
 * itself, so what the program left on the screen or noted about a port is still there when the end
 * is reported.
 */
#include "app/host_run.h"

#include <new>

#include "app/port_messages.h"
#include "app/program_flow.h"
#include "base/outside_text.h"
#include "console/text_console.h"
#include "platform/key_wait.h"
#include "runtime/end_sequence.h"
#include "serial/serial_channel.h"

namespace korvalin {
namespace {

// Passes each call on to the channel table unchanged. It holds only a reference, so the table has
// to outlive it.
class ChannelTableOutput : public ChannelOutput {
  public:
    explicit ChannelTableOutput(ChannelTable& table) : table_(table) {}
    void openSerialChannel(std::string_view spec, int channel) override {
        table_.openSerialChannel(spec, channel);
    }
    void selectOutputChannel(int channel) override { table_.selectOutputChannel(channel); }
    void writeChannelText(std::string_view text) override { table_.writeChannelText(text); }
    void endOutput() override { table_.endOutput(); }
    void waitUntilSent(int channel) override { table_.waitUntilSent(channel); }
    void noteDownloadHeldUp(int channel, double seconds, int lastByteSent) override {
        table_.noteDownloadHeldUp(channel, seconds, lastByteSent);
    }

  private:
    ChannelTable& table_;
};

// What the end sequence may do to the host. It owns none of the parts it refers to, and it
// remembers how the key prompt was dealt with, which runOnHost reads once the sequence is over.
class HostEndServices : public EndServices {
  public:
    HostEndServices(TextConsole& console, Terminal& terminal, ChannelTable& channels,
                    HostWait& wait, bool interactive,
                    int (*terminationExitStatus)(TerminationReason reason), bool keyAfterTheEnd)
        : console_(console),
          terminal_(terminal),
          channels_(channels),
          wait_(wait),
          interactive_(interactive),
          terminationExitStatus_(terminationExitStatus),
          keyAfterTheEnd_(keyAfterTheEnd) {}

    void writeDirect(std::string_view text) override {
        try {
            console_.writeDirect(text);
        } catch (const OutputLost&) {
            // Nobody is left to read the report.
        }
        // Reached after lost output too, so the terminal still shows the console's current screen.
        show();
    }

    void closeAllChannels() override { channels_.closeAllChannels(); }

    bool interactive() const override { return interactive_; }

    std::optional<TerminationReason> termination() const override { return wait_.termination(); }

    std::optional<TerminationReason> awaitKey() override {
        if (keyAfterTheEnd_) {
            // The wait is left to the caller of runOnHost. The empty result is the same one a
            // pressed key gives, so the end sequence carries on without stopping here.
            keyOwed_ = true;
            return std::nullopt;
        }
        // Set before the wait begins, so it holds even when a termination and not a key ends the
        // wait.
        keyAwaited_ = true;
        try {
            return awaitKeyUnlessEnded();
        } catch (const TerminationRequested& requested) {
            return requested.reason;  // the terminal could no longer be read
        }
    }

    int terminationExitStatus(TerminationReason reason) const override {
        return terminationExitStatus_(reason);
    }

    void restoreConsole(CursorAtEnd cursor) override {
        terminal_.restore(cursor == CursorAtEnd::belowTheText ? console_.belowTheText()
                                                              : console_.cursor());
    }

    // Whether the failure report's prompt took its key, or left it to the root.
    bool keyAwaited() const { return keyAwaited_; }
    bool keyOwed() const { return keyOwed_; }

  private:
    // The screen is presented first, so the prompt is visible before the wait blocks. A wait that
    // ends without a key gives the termination reason; otherwise the key is taken and the result
    // is empty.
    std::optional<TerminationReason> awaitKeyUnlessEnded() {
        show();
        Keyboard& keyboard = terminal_.keyboard();
        if (!awaitFreshKey(wait_, keyboard, [this](HostWait::Wake wake) { return ends(wake); })) {
            return wait_.termination();
        }
        keyboard.takeKey();
        return std::nullopt;
    }

    // Wakes that are not for a key are dealt with by answerWake, and the wait goes on unless its
    // answer is to end.
    bool ends(HostWait::Wake wake) {
        return answerWake(wake, terminal_, wait_, console_, false) == AfterWake::end;
    }

    void show() {
        terminal_.present(console_.screen(), console_.cursor(), console_.cursorVisible());
    }

    TextConsole& console_;
    Terminal& terminal_;
    ChannelTable& channels_;
    HostWait& wait_;
    bool interactive_;
    int (*terminationExitStatus_)(TerminationReason reason);
    bool keyAfterTheEnd_;
    bool keyAwaited_ = false;
    bool keyOwed_ = false;
};

// "korvalin: DEVICE: CAUSE" for each port note and the last port problem, with the ports
// found when another one may be the board's.
void tellAboutThePorts(const ChannelTable& channels, const HostBasics& host) {
    // A copy, so that the last problem can be added after the notes without changing the channel
    // table.
    std::vector<PortProblem> told = channels.portNotes();
    if (const std::optional<PortProblem>& problem = channels.lastPortProblem()) {
        told.push_back(*problem);
    }
    for (const PortProblem& problem : told) {
        // The host is searched for ports only when the cause makes another port worth offering;
        // otherwise the diagnosis gets an empty list.
        const std::vector<FoundPort> found =
            offersOtherPorts(problem.cause) ? host.findPorts() : std::vector<FoundPort>{};
        host.errors.write(portDiagnosis(problem, found, host.texts));
    }
}

}  // namespace

RunEnd runOnHost(const HostParts& parts, const HostBasics& host, const RunChoices& choices) {
    // Every host's terminal is blank at start: the cursor starts at its first cell.
    TextConsole console(parts.terminal.size(), CursorPosition{1, 1}, parts.terminal.keyboard(),
                        parts.redirectedOutput, parts.redirectedInput);
    // The console and the table are declared before the adapters that refer to them, and so are
    // destroyed after them.
    ChannelTable channels(parts.serialHost);
    ChannelTableOutput channelOutput(channels);
    ProgramParts program{parts.clock, parts.wait,    parts.terminal,
                         console,     channelOutput, parts.redirectedInput != nullptr,
                         choices};
    const Ending ending = runProgram(program);
    // The end counts as interactive only when both input and output are the terminal; redirecting
    // either one is enough to make it not so.
    HostEndServices services(console, parts.terminal, channels, parts.wait,
                             parts.redirectedInput == nullptr && parts.redirectedOutput == nullptr,
                             host.terminationExitStatus, parts.keyAfterTheEnd);
    int status = runEndSequence(ending, services);
    // Nothing written is lost: standard output's reader gets the rest, for as long as it takes
    // to read it or until a signal asks the program to end.
    const bool endedByTheHost = parts.wait.termination().has_value();
    parts.wait.passRemainingOutput();
    // Only a termination that arrived while the remaining output was being passed changes the
    // status here. One that was already known before keeps the status the end sequence returned.
    if (!endedByTheHost && parts.wait.termination()) {
        status = host.terminationExitStatus(*parts.wait.termination());
    }
    // Comes before the lines on standard error, so that a reader who does not take them cannot
    // keep a signal from ending the program.
    parts.wait.giveSignalsBack();
    tellAboutThePorts(channels, host);
    if (parts.redirectedOutput != nullptr) {
        if (const std::optional<std::string> lost = parts.redirectedOutput->lossToTell()) {
            host.errors.write("korvalin: standard output: " + *lost + "\n");
        }
    }
    if (const std::optional<std::string> failed = parts.wait.failure()) {
        host.errors.write("korvalin: " + *failed + "\n");
        // A failed wait overrides whatever status was reached so far, including that of a
        // termination.
        status = exitFailure;
    }
    if (!parts.noteAfterEnd.empty()) {
        host.errors.write(parts.noteAfterEnd + "\n");
    }
    // A termination counts like an awaited key in the second value and cancels an owed key in the
    // third, so nobody is asked for a key after the host has requested the end.
    return {status, services.keyAwaited() || parts.wait.termination().has_value(),
            services.keyOwed() && !parts.wait.termination()};
}

RunEnd refuseTheStart(const TerminalRefused& refused, HostWait& wait, const HostBasics& host) {
    wait.giveSignalsBack();
    host.errors.write(refused.message + "\n");
    return {exitFailure, false};
}

// The whole body is a try block, so a std::bad_alloc leaving the parsing, the answers or the run
// itself ends up in the one handler below.
RunEnd runCommandLine(int argc, char** argv, const HostBasics& host, void (*endForWantOfMemory)(),
                      const std::function<RunEnd(const CommandLine& line)>& run) try {
    // Installed before the first parsing, so that an allocation failing there already reaches the
    // handler.
    std::set_new_handler(endForWantOfMemory);
    const CommandLine line = parseCommandLine(argc, argv, host.texts);
    // Help, version, port list and usage errors return here, before anything of the run is made.
    if (const std::optional<int> answered = answerCommandLine(line, host)) {
        return {*answered, false};
    }
    return run(line);
} catch (const std::bad_alloc&) {
    // Nothing more can be shown without memory.
    return {reportOutOfMemoryAtStart(), true};
}

// With no handler installed, a failing operator new throws std::bad_alloc, which the code around
// it can catch, instead of calling the function that runCommandLine installed.
void reportMemoryFailuresFromHere() {
    std::set_new_handler(nullptr);
}

// An empty result means the line asks for a run; a value is the exit status of an answer already
// written.
std::optional<int> answerCommandLine(const CommandLine& line, const HostBasics& host) {
    switch (line.action) {
        case CommandLine::Action::help:
            return writeAnswer(host.out, host.errors, usageText(host.texts));
        case CommandLine::Action::version:
            return writeAnswer(host.out, host.errors, versionText());
        case CommandLine::Action::list:
            // The ports are searched for at this moment, so the list shows what the host finds
            // now.
            return answerPortList(host.findPorts(), host.texts, host.out, host.errors);
        case CommandLine::Action::usageError:
            // The message quotes the argument as it was given.
            host.errors.write("korvalin: " + escapedControls(line.message) +
                              "\nTry 'korvalin --help' for more information.\n");
            return 2;
        // Leaves the switch for the empty result below. As there is no default, a compiler that
        // checks switches can point out an action added later.
        case CommandLine::Action::run:
            break;
    }
    return std::nullopt;
}

}  // namespace korvalin
