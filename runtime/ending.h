// The ways the program can end, carried out of the program flow to main, where the end
// sequence runs once for whichever came first.
#pragma once

#include <string>

#include "platform/host_wait.h"
#include "runtime/errors.h"
#include "runtime/failure_report.h"

namespace korvalin {

// endProgram: the normal end.
struct NormalEnd {};

// Ends the program normally; never returns.
[[noreturn]] void endProgram();

struct Ending {
    // outputLost: redirected standard output failed; nothing can be reported there.
    // inputEnded: redirected standard input ended before the space bar; nothing was sent.
    enum class Kind { normal, failure, termination, outputLost, inputEnded };
    Kind kind = Kind::normal;
    ErrorNumber number = 0;  // currentError
    FailureSite site;
    TerminationReason termination{};  // Kind::termination: why
};

}  // namespace korvalin
