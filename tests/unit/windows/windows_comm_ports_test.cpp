#include <gtest/gtest.h>

#include "operation_failure.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/serial_host.h"
#include "runtime/errors.h"

namespace korvalin {
namespace {

using fakes::failureOf;

// The real comm functions, as the host gives them, on names that are no usable port: the
// test prefix has no COM port at all.
TEST(WindowsCommPorts, ANameThatIsNoUsablePortIsUnavailable) {
    const struct {
        const char* what;
        std::string name;
        PortCause cause;
    } cases[] = {
        {"an absent COM port", "COM250", PortCause::noSuchDevice},
        {"a device that is no serial port", "NUL", PortCause::notSerialPort},
        {"a name that is no device", "korvalin-no-such-port", PortCause::noSuchDevice},
    };
    for (const auto& c : cases) {
        WindowsSerialHost host(systemCommCalls(), {c.name, "COM251"});
        EXPECT_EQ(failureOf([&] { host.claimPort(1); }), error::deviceUnavailable) << c.what;
        ASSERT_TRUE(host.problem()) << c.what;
        EXPECT_EQ(host.problem()->cause, c.cause) << c.what;
    }
}

TEST(WindowsCommPorts, AnAbsentPortIsNotFound) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(systemCommCalls().open(comDevicePath("COM250"), handle),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace korvalin
