#include "runtime/failure_report.h"

#include <cstdio>

namespace korvalin {

bool isOrdinaryError(ErrorNumber number) {
    return number != 0 && number < error::firstStartupFailure;
}

std::string failureReport(ErrorNumber number, FailureSite site) {
    std::string report = "\r\n";
    report += messageText(number);
    if (isOrdinaryError(number)) {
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
