/*
 * Checks which source wins for each serial port name: for COM1 the option, then KORVALIN_COM1,
 * then the standard name; for COM2 its variable, then the standard name. A variable set to the
 * empty text counts as not set. The lookup function reads a map, so the process's own environment
 * plays no part.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/serial_port_names.h"

namespace korvalin {
namespace {

TEST(SerialPortNames, ComeFromTheEnvironmentWithTheStandardPortsOtherwise) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string com1;
        std::string com2;
        // Empty stands for no --port, so rows without one can leave it out.
        std::string portOption = {};
    };
    const SerialPortNames standard{"COM1-standard", "COM2-standard"};
    const std::string com1 = standard.com1;
    const std::string com2 = standard.com2;
    const Case cases[] = {
        {{}, com1, com2},
        {{{"KORVALIN_COM1", ""}, {"KORVALIN_COM2", ""}}, com1, com2},
        {{{"KORVALIN_COM1", "/dev/pts/9"}}, "/dev/pts/9", com2},
        {{{"KORVALIN_COM2", "/dev/ttyUSB0"}}, com1, "/dev/ttyUSB0"},
        // --port names COM1 over the environment, and leaves COM2 alone.
        {{}, "/dev/ttyACM0", com2, "/dev/ttyACM0"},
        {{{"KORVALIN_COM1", "/dev/pts/9"}, {"KORVALIN_COM2", "/dev/pts/4"}},
         "/dev/ttyUSB1",
         "/dev/pts/4",
         "/dev/ttyUSB1"},
    };
    for (const auto& c : cases) {
        const SerialPortNames paths = serialPortNamesFrom(
            standard,
            [&](const char* name) -> const char* {
                const auto found = c.environment.find(name);
                // Null means not set, as with getenv; otherwise the pointer stays valid as long as
                // the row's map.
                return found == c.environment.end() ? nullptr : found->second.c_str();
            },
            c.portOption);
        EXPECT_EQ(paths.com1, c.com1);
        EXPECT_EQ(paths.com2, c.com2);
    }
}

}  // namespace
}  // namespace korvalin
