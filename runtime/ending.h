// The ways the program can end, carried out of the program flow to main, where the end
// sequence runs once for whichever came first.
#pragma once

#include <string>

#include "runtime/errors.h"
#include "runtime/failure_report.h"

namespace korvalin {

// endProgram: the normal end.
struct NormalEnd {};

// A termination signal sent by another process, or a pipe on standard output whose reader
// has gone (as the broken-pipe signal would).
struct TerminationRequested {
    int signal;
};

// Ends the program normally; never returns.
[[noreturn]] void endProgram();

struct Ending {
    // outputLost: redirected standard output failed; nothing can be reported there.
    // inputEnded: redirected standard input ended before the space bar; nothing was sent.
    enum class Kind { normal, failure, signal, outputLost, inputEnded };
    Kind kind = Kind::normal;
    ErrorNumber number = 0;  // currentError
    FailureSite site;
    int signal = 0;
};

}  // namespace korvalin
