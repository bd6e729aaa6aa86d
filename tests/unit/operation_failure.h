// The error number an operation raised, for tests of what fails and with which number.
#pragma once

#include "runtime/errors.h"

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

}  // namespace korvalin::fakes
