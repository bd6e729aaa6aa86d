// Error numbers and the one way an operation fails.
#pragma once

#include <cstdint>
#include <optional>

#include "base/port_problem.h"

namespace korvalin {

using ErrorNumber = std::uint16_t;

namespace error {
constexpr ErrorNumber illegalFunctionCall = 5;
constexpr ErrorNumber outOfMemory = 7;
constexpr ErrorNumber divisionByZero = 11;
constexpr ErrorNumber deviceTimeout = 24;
constexpr ErrorNumber badFileName = 64;
constexpr ErrorNumber deviceUnavailable = 68;
constexpr ErrorNumber permissionDenied = 70;
// Start-up and memory-system failures: reported with the message alone, no prompt.
constexpr ErrorNumber firstStartupFailure = 0x9800;
constexpr ErrorNumber startupOutOfMemory = 0x9802;
constexpr ErrorNumber memoryArenaError = 0x9803;
constexpr ErrorNumber farHeapCorrupt = 0x9804;
}  // namespace error

// What a failing operation throws: its error number and, when a port failed, why. The program
// flow adds the call site on its way out (see app/call_sites.h); the run (app/host_run.cpp)
// catches it once nothing else of the program may run.
struct OperationFailed {
    ErrorNumber number;
    std::optional<PortProblem> port;
};

// Ends the current operation with a failure; never returns.
[[noreturn]] void raiseError(ErrorNumber number);
// The same for a port's failure, with its cause.
[[noreturn]] void raisePortFailure(ErrorNumber number, PortProblem problem);

}  // namespace korvalin
