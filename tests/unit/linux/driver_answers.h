#pragma once

#include <map>
#include <string>

// What the kernel's serial drivers answer to the calls the port relies on, as the real-kernel
// tests' probe records them on each driver: the call, then 0 (or the count written) or the
// error's name, then what the call reported. The port's unit tests fake the drivers from these.
using DriverAnswers = std::map<std::string, std::string>;

// The 8250 driver with a 16550A behind the port.
inline const DriverAnswers uart8250Answers = {
    {"TIOCEXCL", "0"},
    {"tcgetattr", "0"},
    {"tcsetattr", "0"},
    {"TIOCMBIS", "0"},
    {"write", "1"},
    {"tcdrain", "0"},
    {"TIOCOUTQ", "0 0"},
    {"TIOCSERGETLSR", "0 empty"},
    {"TIOCGSERIAL", "0 type=4"},
    {"TIOCMBIC", "0"},
    {"tcflush", "0"},
};

// A port the 8250 driver registers with no UART behind it: it opens and can be claimed, and
// everything that reaches the hardware fails.
inline const DriverAnswers uart8250WithoutUartAnswers = {
    {"TIOCEXCL", "0"},   {"tcgetattr", "EIO"},     {"tcsetattr", "EIO"},
    {"TIOCMBIS", "EIO"}, {"write", "EIO"},         {"tcdrain", "0"},
    {"TIOCOUTQ", "EIO"}, {"TIOCSERGETLSR", "EIO"}, {"TIOCGSERIAL", "0 type=0"},
    {"TIOCMBIC", "EIO"}, {"tcflush", "EIO"},
};

// ftdi_sio on an FT232 whose line-status byte never says the transmitter is empty, as QEMU's
// and some real adapters' do; its drain asks the adapter another way and ends.
inline const DriverAnswers ftdiSioAnswers = {
    {"TIOCEXCL", "0"},
    {"tcgetattr", "0"},
    {"tcsetattr", "0"},
    {"TIOCMBIS", "0"},
    {"write", "1"},
    {"tcdrain", "0"},
    {"TIOCOUTQ", "0 0"},
    {"TIOCSERGETLSR", "0 not-empty"},
    {"TIOCGSERIAL", "0 type=0"},
    {"TIOCMBIC", "0"},
    {"tcflush", "0"},
};
