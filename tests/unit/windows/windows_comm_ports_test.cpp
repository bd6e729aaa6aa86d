/*
 * Claims names that are no usable serial port through the real Windows functions and checks that
 * each is refused as unavailable, with a cause that tells a missing device from one that is no
 * serial port.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "operation_failure.h"
#include "platform/windows/comm_calls.h"
#include "platform/windows/wait_calls.h"
#include "platform/windows/windows_host_wait.h"
#include "platform/windows/windows_serial_host.h"

namespace korvalin {
namespace {

using fakes::failureRaisedBy;

// The real comm functions, as the host gives them, on names that are no usable port: the
// test prefix has no COM port at all.
TEST(WindowsCommPorts, ANameThatIsNoUsablePortIsUnavailable) {
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string file = std::string(folder) + "korvalin-not-a-port.txt";
    // CREATE_ALWAYS replaces a file left by an earlier run.
    const HANDLE made = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    // Opened without sharing, the file must be closed here, or the claim would fail on the sharing
    // conflict and not on the missing line settings.
    CloseHandle(made);
    const struct {
        const char* what;
        std::string name;
        PortCause cause;
    } cases[] = {
        {"an absent COM port", "COM250", PortCause::noSuchDevice},
        {"a DOS device that is no serial port", "NUL", PortCause::notSerialPort},
        {"the console, as DOS named it", "CON:", PortCause::notSerialPort},
        {"a name that is no device", "korvalin-no-such-port", PortCause::noSuchDevice},
        {"a file, which gives no line settings", file, PortCause::notSerialPort},
    };
    WindowsHostWait wait(systemWaitCalls());
    for (const auto& c : cases) {
        // Only the first name is claimed; the second just fills the host's other port.
        WindowsSerialHost host(systemCommCalls(), {c.name, "COM251"}, wait);
        const auto failed = failureRaisedBy([&] { host.claimPort(1); });
        // Stops the test before the lines below read through an empty result or a failure without
        // a port cause.
        ASSERT_TRUE(failed && failed->port) << c.what;
        EXPECT_EQ(failed->number, error::deviceUnavailable) << c.what;
        EXPECT_EQ(failed->port->cause, c.cause) << c.what;
    }
    DeleteFileA(file.c_str());
}

TEST(WindowsCommPorts, AnAbsentPortIsNotFound) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(systemCommCalls().open(*comPortName("COM250").devicePath, handle),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace korvalin
