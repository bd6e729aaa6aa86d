// Error numbers, their texts and the one way an operation fails.
#pragma once

#include <cstdint>
#include <string_view>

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

// What raiseError throws. The program flow adds the call site on its way out (see
// app/call_sites.h); main catches it after nothing else of the program may run.
struct OperationFailed {
    ErrorNumber number;
};

// Ends the current operation with a failure; never returns.
[[noreturn]] void raiseError(ErrorNumber number);

// The report text for an error number; "Unprintable error" for an ordinary number without one.
std::string_view messageText(ErrorNumber number);

}  // namespace korvalin
