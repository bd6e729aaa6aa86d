/*
 * Chooses the device names of both ports, and builds the PortProblem that goes with a port
 * failure's number.
 */
#include "platform/serial_port_names.h"

namespace korvalin {

SerialPortNames serialPortNamesFrom(const SerialPortNames& standard,
                                    const std::function<const char*(const char* name)>& environment,
                                    const std::string& portOption) {
    const auto pick = [&](const char* name, const std::string& fallback) {
        const char* value = environment(name);
        // A variable that is set but empty counts as unset.
        return value != nullptr && *value != '\0' ? std::string(value) : fallback;
    };
    // The option outranks KORVALIN_COM1, which is then not read; the second port ignores it.
    return {portOption.empty() ? pick("KORVALIN_COM1", standard.com1) : portOption,
            pick("KORVALIN_COM2", standard.com2)};
}

void PortFailures::raise(PortCause cause, ErrorNumber number) const {
    raise(cause, number, [](PortProblem&) {});
}

void PortFailures::raise(PortCause cause, ErrorNumber number,
                         const std::function<void(PortProblem&)>& details) const {
    PortProblem problem;
    problem.device = device;
    problem.cause = cause;
    // Runs after device and cause are filled in, so the callback can read or replace them.
    details(problem);
    raisePortFailure(number, std::move(problem));
}

}  // namespace korvalin
