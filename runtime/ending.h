// How the program ended: what the program flow returns, and the end sequence runs on once,
// whichever came first.
#pragma once

#include "base/errors.h"
#include "platform/host_wait.h"
#include "runtime/failure_report.h"

namespace korvalin {

struct Ending {
    // outputLost: redirected standard output failed; nothing can be reported there.
    // inputEnded: redirected standard input ended before the space bar; nothing was sent.
    enum class Kind { normal, failure, termination, outputLost, inputEnded };
    Kind kind = Kind::normal;
    ErrorNumber number = 0;  // Kind::failure: the error
    FailureSite site;        // Kind::failure: the call site it left the program flow through
    TerminationReason termination{};  // Kind::termination: why
};

}  // namespace korvalin
