// What a Windows error from a call on a COM port means for the port's user.
#pragma once

#include <windows.h>

#include <optional>

#include "base/port_problem.h"

namespace korvalin {

// The calls on a COM port whose errors say something, from the open to the give-back.
enum class CommCall {
    open,  // CreateFileW
    getCommState,
    setCommTimeouts,
    setCommState,
    escapeCommFunction,
    write,        // WriteFile
    outputQueue,  // ClearCommError, for the bytes still queued
    modemStatus,  // GetCommModemStatus
};

// The cause the failed call gives the port; none where the port is used as it is all the same
// (a virtual port without the modem functions, or one that does not report its queue or its
// lines).
std::optional<PortCause> portCause(CommCall call, DWORD error);

}  // namespace korvalin
