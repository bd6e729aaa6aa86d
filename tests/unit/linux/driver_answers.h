#pragma once

#include <cerrno>
#include <map>
#include <string>

namespace korvalin {

// How the port's unit tests fake a real driver: each call whose result differs from the fake's
// default (every call succeeds, TIOCSERGETLSR answers ENOTTY; "modem" stands for TIOCMBIS and
// TIOCMBIC), and whether the transmitter's status never says it is empty. The real-kernel
// tests hold these rows to what the drivers answer in a guest.
struct DriverRow {
    std::map<std::string, int> always;
    bool transmitterNeverEmpty = false;
};

// The 8250 driver with a 16550A behind the port.
inline const DriverRow uart8250Row = {{{"TIOCSERGETLSR", 0}}};

// A port the 8250 driver registers with no UART behind it: it opens and can be claimed, and
// every call that reaches the hardware fails.
inline const DriverRow uart8250WithoutUartRow = {{{"tcgetattr", -EIO},
                                                  {"tcsetattr", -EIO},
                                                  {"modem", -EIO},
                                                  {"write", -EIO},
                                                  {"TIOCOUTQ", -EIO},
                                                  {"TIOCSERGETLSR", -EIO},
                                                  {"tcflush", -EIO}}};

// ftdi_sio on an FT232 whose line-status byte never has the transmitter empty, as QEMU's
// FT232 and some real adapters send it.
inline const DriverRow ftdiSioNeverEmptyRow = {{{"TIOCSERGETLSR", 0}}, true};

}  // namespace korvalin
