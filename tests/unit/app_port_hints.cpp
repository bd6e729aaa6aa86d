// The ports a failed port's diagnosis offers instead, as every host words it: the others found,
// the first of them to try, never the failed one under either of its names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/port_messages.h"

namespace korvalin {
namespace {

TEST(PortHints, OffersTheOtherPortsFoundAndTheFirstOfThemToTry) {
    HostTexts texts{};
    texts.noPortsAdvice = "check the cable";
    const FoundPort adapter{
        "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0", "ftdi_sio", "FTDI", "FT232R", ""};
    const FoundPort builtIn{"/dev/ttyAMA0", "", "uart-pl011", "", "", ""};
    const std::vector<FoundPort> found = {adapter, builtIn};
    struct Case {
        PortProblem problem;
        std::vector<FoundPort> found;
        std::string line;
    };
    const Case cases[] = {
        {{"/dev/ttyUSB7", PortCause::noSuchDevice, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB7: no such device; serial ports found: /dev/ttyUSB0 (FTDI FT232R), "
         "/dev/ttyAMA0 (uart-pl011); try --port /dev/ttyUSB0\n"},
        // The failed port is not offered again, named by its device or by its stable name.
        {{"/dev/ttyUSB0", PortCause::noUart, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB0: no UART answers at this port; serial ports found: /dev/ttyAMA0 "
         "(uart-pl011); try --port /dev/ttyAMA0\n"},
        {{adapter.byId, PortCause::nameTooLong, 0, "", ""},
         found,
         "korvalin: " + adapter.byId +
             ": the name is too long for a port; serial ports found: /dev/ttyAMA0 (uart-pl011); "
             "try --port /dev/ttyAMA0\n"},
        {{adapter.byId, PortCause::noSuchDevice, 0, "", ""},
         {adapter},
         "korvalin: " + adapter.byId +
             ": no such device; no serial ports found: check the cable\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portDiagnosis(c.problem, c.found, texts), c.line);
    }
}

}  // namespace
}  // namespace korvalin
