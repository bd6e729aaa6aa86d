/*
 * Builds the usage and no-ports texts from the Windows host texts and checks them for wording that
 * must or must not appear, and for line width.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/port_messages.h"
#include "app/usage.h"
#include "platform/windows/windows_host_texts.h"

namespace korvalin {
namespace {

using testing::HasSubstr;
using testing::Not;

// The help and the port messages speak of COM ports and Windows' own endings.
TEST(WindowsUsage, TheTextsNameThisHostsPortsAndEndings) {
    const std::string usage = usageText(windowsHostTexts());
    EXPECT_THAT(usage, HasSubstr("(default COM1)"));
    EXPECT_THAT(usage, HasSubstr("COM3, COM12"));
    EXPECT_THAT(usage, HasSubstr("0xC000013A"));
    EXPECT_THAT(usage, Not(HasSubstr("/dev/")));
    EXPECT_THAT(usage, Not(HasSubstr("SIGTERM")));
    EXPECT_THAT(noPortsFoundText(windowsHostTexts()), HasSubstr("Device Manager"));
    std::size_t start = 0;
    // The newline is not counted: one at index 79 after a start of 0 gives 79, which still passes.
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    }
}

}  // namespace
}  // namespace korvalin
