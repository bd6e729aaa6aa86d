// The program's one sequence: start-up, the live display until the space bar, the download,
// the completion line and the normal end.
#pragma once

#include "app/clock_sampling.h"
#include "app/download.h"
#include "app/run_choices.h"
#include "platform/host_clock.h"
#include "platform/host_wait.h"
#include "platform/terminal.h"
#include "runtime/ending.h"

namespace korvalin {

class TextConsole;

// What the flow runs on; all of it outlives the flow.
struct ProgramParts {
    HostClock& clock;
    HostWait& wait;
    Terminal& terminal;
    TextConsole& console;
    ChannelOutput& channels;
    bool inputRedirected;
    RunChoices choices;
};

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";

// Runs the program and returns how it ended: normally, at the end of redirected input, for a
// termination, or with a failure (with the call site it left through).
Ending runProgram(ProgramParts& parts);

// What a wake asks of the program, answered the same way wherever it waits: a resize draws
// every cell again; a stop gives the terminal back with the cursor below the text until the
// program is continued, then takes it again and draws every cell, or is only held while
// `holdStop` (the board would give up a download stopped between two bytes); a termination
// ends the program.
enum class AfterWake { goOn, stopHeld, end };
AfterWake answerWake(HostWait::Wake wake, Terminal& terminal, HostWait& wait,
                     const TextConsole& console, bool holdStop);

// The stop a wake asked for, given to the host now.
void stopWithTheTerminalGivenBack(Terminal& terminal, HostWait& wait, const TextConsole& console);

}  // namespace korvalin
