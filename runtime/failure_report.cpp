/*
 * Builds the report for a failed operation from its number and call site. The message is looked up
 * for any number, but the module and address are added for ordinary errors alone, as
 * isOrdinaryError decides.
 */
#include "runtime/failure_report.h"

#include <cstdio>

namespace korvalin {

std::string_view messageText(ErrorNumber number) {
    switch (number) {
        case error::illegalFunctionCall:
            return "Illegal function call";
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

// Ordinary numbers run from 1 to 0x97FF. So 7 is ordinary and 0x9802 is not, though both read "Out
// of memory".
bool isOrdinaryError(ErrorNumber number) {
    return number != 0 && number < error::firstStartupFailure;
}

// Error 5 at 0F2A:0012 gives "Illegal function call in module KORVALIN at address 0F2A:0012"
// between two CR LF pairs.
std::string failureReport(ErrorNumber number, FailureSite site) {
    std::string report = "\r\n";
    report += messageText(number);
    if (isOrdinaryError(number)) {
        // Two 16-bit values take four hex digits each; with the colon and the terminating zero
        // that is exactly 10.
        char address[10];
        std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
        report += " in ";
        report += "module ";
        report += moduleName;
        report += " at address ";
        report += address;
    }
    report += "\r\n";
    return report;
}

}  // namespace korvalin
