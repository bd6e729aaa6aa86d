// The standard handles on Windows, as found at start-up.
#pragma once

#include <windows.h>

namespace korvalin {

// A handle counts as redirected when it is no console (a pipe, a file, a device, or none).
struct WindowsStandardHandles {
    HANDLE input;
    HANDLE output;
    bool inputRedirected;
    bool outputRedirected;
};

WindowsStandardHandles standardHandlesAtStart();

// Memory ran out before the display: one line on standard error, written without allocating,
// and the process ends at once.
[[noreturn]] void endForWantOfMemory();

}  // namespace korvalin
