/*
 * Throws an error number as OperationFailed and gives the text that stands for it. The number
 * alone travels with the exception; whoever catches it looks the text up.
 */
#include "runtime/errors.h"

namespace korvalin {

void raiseError(ErrorNumber number) {
    throw OperationFailed{number};
}

std::string_view messageText(ErrorNumber number) {
    switch (number) {
        case error::illegalFunctionCall:
            return "Illegal function call";
        // Running out of memory at start-up has a number of its own but reads the same to the
        // user.
        case error::outOfMemory:
        case error::startupOutOfMemory:
            return "Out of memory";
        case error::divisionByZero:
            return "Division by zero";
        case error::deviceTimeout:
            return "Device timeout";
        case error::badFileName:
            return "Bad file name";
        case error::deviceUnavailable:
            return "Device unavailable";
        case error::permissionDenied:
            return "Permission denied";
        // The value of firstStartupFailure, where the numbers that are not ordinary errors begin.
        case 0x9800:
            return "Requires DOS 2.10 or later";
        case error::memoryArenaError:
            return "DOS memory-arena error";
        case error::farHeapCorrupt:
            return "Far heap corrupt";
        default:
            return "Unprintable error";
    }
}

}  // namespace korvalin
