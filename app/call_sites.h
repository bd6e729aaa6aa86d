// The places in the program flow through which a failing operation can be entered. A failure
// report names one of them by a fixed address, the same in every build, so a reported address
// always points at one step of the flow.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "runtime/failure_report.h"

namespace korvalin {

// Offsets within the program's code segment, in the order the flow runs them.
enum class CallSite : std::uint16_t {
    setColours = 0x0016,
    clearScreen = 0x001F,
    openChannel = 0x0031,
    placeTitle = 0x003C,
    placeTimeRow = 0x0062,
    placeDateRow = 0x00A1,
    placePrompt = 0x00E3,
    placeDownload = 0x0107,
    secondsConversion = 0x0153,
    secondsWrite = 0x0169,
    minutesConversion = 0x01A4,
    minutesWrite = 0x01BA,
    hoursConversion = 0x01F5,
    hoursWrite = 0x020B,
    dateConversion = 0x0246,
    dateWrite = 0x025C,
    monthConversion = 0x0297,
    monthWrite = 0x02AD,
    yearConversion = 0x02E8,
    yearWrite = 0x02FE,
    placeCompletion = 0x0334,
};

constexpr std::uint16_t programCodeSegment = 0x0E6B;

constexpr FailureSite failureSite(CallSite site) {
    return FailureSite{programCodeSegment, static_cast<std::uint16_t>(site)};
}

// Runs one step of the flow; a failure inside it leaves with this step's site attached.
template <typename Step>
void atSite(CallSite site, Step&& step) {
    try {
        step();
    } catch (const OperationFailed& failed) {
        throw ProgramFailure{failed.number, failureSite(site)};
    }
}

}  // namespace korvalin
