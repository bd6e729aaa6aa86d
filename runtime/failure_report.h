// The one-line failure report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace korvalin {

constexpr const char* moduleName = "KORVALIN";

// Segment and offset of the call in the program flow that a failing operation was entered by.
struct FailureSite {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    friend bool operator==(const FailureSite&, const FailureSite&) = default;
};

// An ordinary failure on its way out of the program flow, with the site it left through.
struct ProgramFailure {
    ErrorNumber number;
    FailureSite site;
};

bool isOrdinaryError(ErrorNumber number);

// The report text for an error number; "Unprintable error" for an ordinary number without one.
std::string_view messageText(ErrorNumber number);

// CR LF, the message, for an ordinary error " in module KORVALIN at address SSSS:OOOO", CR LF.
std::string failureReport(ErrorNumber number, FailureSite site);

}  // namespace korvalin
