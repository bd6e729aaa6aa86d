// The makers of the USB serial chips that boards and adapters carry.
#pragma once

#include <string_view>

namespace korvalin {

// A USB vendor ID in lower-case hex, and the maker's name as its driver downloads know it.
struct UsbSerialChip {
    std::string_view vendorId;
    std::string_view maker;
};

// FTDI, Prolific (PL2303), WCH (CH340) and Silicon Labs (CP210x): their serial interfaces are
// vendor-specific, so their adapters are serial adapters even while no driver has taken them.
inline constexpr UsbSerialChip usbSerialChips[] = {
    {"0403", "FTDI"},
    {"067b", "Prolific"},
    {"1a86", "WCH"},
    {"10c4", "Silicon Labs"},
};

}  // namespace korvalin
