// The program's one sequence: start-up, the live display until the space bar, the download,
// the completion line and the normal end.
#pragma once

#include "app/clock_sampling.h"
#include "app/download.h"
#include "platform/host_clock.h"
#include "platform/host_wait.h"
#include "platform/terminal.h"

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
};

constexpr const char* portSpec = "COM1:9600,N,8,1,CD0,CS0,DS0,OP0";

// Runs the program; it only ever leaves by one of the endings in runtime/ending.h, a
// ProgramFailure, or InputEnded when redirected input runs out.
[[noreturn]] void runProgram(ProgramParts& parts);

// For a stop signal: the terminal is given back with the cursor below the text, the program
// stops, and once continued the terminal is taken again and every cell drawn.
void stopWithTheTerminalGivenBack(Terminal& terminal, HostWait& wait, const TextConsole& console);

}  // namespace korvalin
