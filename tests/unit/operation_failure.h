// The error number an operation raised, and a port's problem that came with it, for tests of
// what fails, with which number and why.
#pragma once

#include <optional>

#include "base/errors.h"

namespace korvalin::fakes {

// 0 when the action returned.
ErrorNumber failureOf(auto action) {
    try {
        action();
    } catch (const OperationFailed& failure) {
        return failure.number;
    }
    return 0;
}

// The failure the action raised, with its port's problem; nothing when it returned.
std::optional<OperationFailed> failureRaisedBy(auto action) {
    try {
        action();
    } catch (const OperationFailed& failure) {
        return failure;
    }
    return std::nullopt;
}

}  // namespace korvalin::fakes
