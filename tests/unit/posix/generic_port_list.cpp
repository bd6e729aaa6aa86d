// The generic host's --list: the serial ports a folder holds by the names the common Unixes
// give them, read from the folder alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/generic_host.h"
#include "temporary_directory.h"

namespace korvalin {
namespace {

std::vector<std::string> devicesOf(const std::vector<FoundPort>& ports) {
    std::vector<std::string> devices;
    for (const FoundPort& port : ports) {
        devices.push_back(port.device);
    }
    return devices;
}

TEST(GenericPortList, NamesEveryKindOfSerialPortInOrderAndNothingElse) {
    const support::TemporaryDirectory dev;
    // Plain files stand for the devices: the list goes by the names and opens none.
    for (const char* name : {"ttyUSB0", "null", "cu.usbserial-1410", "ttyACM0", "tty", "ttyU0",
                             "ttyp0", "ttyUSB10", "console"}) {
        std::ofstream(dev.file(name)) << "";
    }
    const std::string folder = dev.path().string();
    EXPECT_EQ(
        devicesOf(findPortsByName(folder)),
        (std::vector<std::string>{folder + "/cu.usbserial-1410", folder + "/ttyACM0",
                                  folder + "/ttyU0", folder + "/ttyUSB0", folder + "/ttyUSB10"}));
    EXPECT_TRUE(findPortsByName(folder + "/missing").empty());
}

}  // namespace
}  // namespace korvalin
