// What the user is told about serial ports: the lines of the port list, and the one line that
// says why a port failed and what to do about it.
#pragma once

#include <span>
#include <string>

#include "base/port_problem.h"
#include "platform/host_texts.h"
#include "platform/serial_device.h"

namespace korvalin {

// One line per port, e.g. "/dev/ttyUSB0: FTDI FT232R USB UART, serial A50285BI, driver
// ftdi_sio, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0". What the system
// and the adapters say is shown with its control characters escaped, here and in the
// diagnosis. An adapter that gives no working port is shown with its problem, e.g.
// "COM4: Prolific USB-to-Serial Comm Port (COM4), not working: ...".
std::string portListText(std::span<const FoundPort> ports);

// Said when no port is found, with what to check.
std::string noPortsFoundText(const HostTexts& texts);

// Said when `found` gives no port to try: that none works where it holds adapters whose driver
// failed, else noPortsFoundText.
std::string noWorkingPortText(std::span<const FoundPort> found, const HostTexts& texts);

// False for an adapter that no driver took (it has no device) and for one whose driver failed:
// they are listed, but there is no port of theirs to give.
bool givesAPort(const FoundPort& port);

// Whether the diagnosis for this cause names the ports found instead: the device named is
// not a working port, so another one may be the board's.
bool offersOtherPorts(PortCause cause);

// "korvalin: DEVICE: CAUSE", with what to do, and a line end. `found` is the machine's
// ports, offered when the device named is not a working one.
std::string portDiagnosis(const PortProblem& problem, std::span<const FoundPort> found,
                          const HostTexts& texts);

}  // namespace korvalin
