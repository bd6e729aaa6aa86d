/*
 * Throws OperationFailed, either with no port cause or with the port's problem moved in.
 */
#include "base/errors.h"

namespace korvalin {

void raiseError(ErrorNumber number) {
    throw OperationFailed{number, std::nullopt};
}

void raisePortFailure(ErrorNumber number, PortProblem problem) {
    throw OperationFailed{number, std::move(problem)};
}

}  // namespace korvalin
