// The end sequence: the channels closed, the key prompt when the console is interactive, the
// console put back and the exit status chosen. It runs once, whatever ended the program.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/ending.h"

namespace korvalin {

class EndServices {
  public:
    virtual ~EndServices() = default;
    // Console output that bypasses the screen writer: the screen at the cursor, or standard
    // output when that is redirected.
    virtual void writeDirect(std::string_view text) = 0;
    // Closes every open channel, each once even if a close fails.
    virtual void closeAllChannels() = 0;
    // Neither standard input nor standard output redirected.
    virtual bool interactive() const = 0;
    // Why the host asked the program to end, once it has: a request that comes during the
    // close cuts the end short as one that came before.
    virtual std::optional<TerminationReason> termination() const = 0;
    // Lets the user see the prompt, empties the type-ahead, then waits for one key without
    // echo. Returns why the host asked the program to end, when it did instead of a key.
    virtual std::optional<TerminationReason> awaitKey() = 0;
    // The exit status the host gives a program that ended for `reason`.
    virtual int terminationExitStatus(TerminationReason reason) const = 0;
    // Puts the console back. Once a termination has cut the program short, the cursor is left at
    // the start of the row below the text, so what follows does not run into it.
    enum class CursorAtEnd { whereItIs, belowTheText };
    virtual void restoreConsole(CursorAtEnd cursor) = 0;
};

constexpr int exitNormal = 0;
constexpr int exitFailure = 1;
// Redirected input ended before the space bar, so the clock was not set.
constexpr int exitInputEnded = 3;

// Writes the report for a failure, runs the end sequence and returns the exit status.
int runEndSequence(Ending ending, EndServices& services);

// Memory ran out before the console was there to report it (whatever had been opened has
// been closed again): one line on standard error, without allocating, and the exit status.
int reportOutOfMemoryAtStart();

}  // namespace korvalin
