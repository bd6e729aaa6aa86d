// The line settings a device string such as "COM1:9600,N,8,1,CD0,CS0,DS0,OP0" names.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/serial_device.h"

namespace korvalin {

struct PortSettings {
    std::uint16_t port = 1;
    std::uint16_t speed = 0;
    Parity parity = Parity::none;
    std::uint16_t dataBits = 8;
    StopBits stopBits = StopBits::one;
    // Milliseconds; 0 leaves the line unmonitored (openTimeout 0: no wait at the open).
    std::uint16_t cdTimeout = 0;
    std::uint16_t csTimeout = 1000;
    std::uint16_t dsTimeout = 1000;
    std::uint16_t openTimeout = 10000;

    LineFormat lineFormat() const { return {speed, dataBits, parity, stopBits}; }

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// Reads the device word and the fields. Raises 64 for any field the grammar refuses; the
// speed and the data bits with parity are left to checkLineSettings, which the open runs
// only once the port is claimed.
PortSettings parsePortFields(std::string_view spec);

// Raises 64 for a speed outside the list or 8 data bits with a parity.
void checkLineSettings(const PortSettings& settings);

// Both of the above: the settings a device string yields, or 64.
PortSettings parsePortSpec(std::string_view spec);

}  // namespace korvalin
