#include "platform/windows/port_errors.h"

namespace korvalin {
namespace {

// Why CreateFileW refused the port.
PortCause openRefusal(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return PortCause::noSuchDevice;
        case ERROR_FILENAME_EXCED_RANGE:
            return PortCause::nameTooLong;
        case ERROR_ACCESS_DENIED:  // the claim of another program: ports are never shared
        case ERROR_SHARING_VIOLATION:
            return PortCause::inUse;
        case ERROR_DEVICE_NOT_CONNECTED:
            return PortCause::notConnected;
        case ERROR_DEVICE_REMOVED:
            return PortCause::adapterGone;
        default:
            return PortCause::openRefused;
    }
}

// What the drivers of an opened port answer once its device has gone (a USB adapter pulled
// out): the port is ours, so a refusal of access no longer means another program has it.
bool meansDeviceGone(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
           error == ERROR_OPERATION_ABORTED;
}

// Virtual ports (USB modems, port redirectors, Wine's pseudo-terminals) refuse the modem
// functions in one of these ways.
bool lacksModemFunctions(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

}  // namespace

std::optional<PortCause> portCause(CommCall call, DWORD error) {
    if (call == CommCall::open) {
        return openRefusal(error);
    }
    if (meansDeviceGone(error)) {
        return PortCause::adapterGone;
    }
    switch (call) {
        case CommCall::getCommState:
            return PortCause::notSerialPort;
        case CommCall::setCommTimeouts:
            return PortCause::timeoutsRefused;
        case CommCall::setCommState:
            // A general failure included: drivers fail settings they cannot take that way.
            return PortCause::settingsRefused;
        case CommCall::escapeCommFunction:
            if (lacksModemFunctions(error)) {
                return std::nullopt;
            }
            return PortCause::modemLinesRefused;
        case CommCall::write:
        case CommCall::outputQueue:
        case CommCall::modemStatus:
            // Once the port runs, a device that stopped working is one that went away.
            if (error == ERROR_GEN_FAILURE) {
                return PortCause::adapterGone;
            }
            return call == CommCall::write ? std::optional(PortCause::writeFailed) : std::nullopt;
        case CommCall::open:
            break;
    }
    return PortCause::openRefused;
}

}  // namespace korvalin
