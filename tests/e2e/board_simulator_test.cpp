// The serial-line ends of the harness, driven by a shell writer standing in for korvalin.
#include "board_simulator.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace korvalin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr Timeout kDeadline = 10s;

// Programs the line as korvalin does and writes the six bytes of 2024-03-09 14:05:07.
SessionOptions writerTo(const std::string& device) {
    // The && holds the bytes back until stty has set the line. printf takes octal: \024 is 0x14,
    // the hour 14 in BCD, and \044 is 0x24, the year 24.
    SessionOptions options{
        .argv = {"sh", "-c",
                 "stty -F \"$KORVALIN_COM1\" 9600 cs8 -parenb -cstopb raw -echo && "
                 "printf '\\007\\005\\024\\011\\003\\044' > \"$KORVALIN_COM1\""}};
    options.environment["KORVALIN_COM1"] = device;
    return options;
}

TEST(BoardSimulator, ReportsTheBytesAndLineSettingsItReceived) {
    if (BoardSimulator::programPath().empty()) {
        GTEST_SKIP() << "this build has no korvalin-board-sim";
    }
    BoardSimulator board;
    ASSERT_TRUE(board.devicePath().starts_with("/dev/pts/")) << board.devicePath();
    TerminalSession writer(writerTo(board.devicePath()));
    ASSERT_EQ(writer.waitForExit(kDeadline), 0) << writer.dump();

    // The simulator prints its report as it ends, so the stop must come before the checks on
    // bytes, line settings and registers.
    EXPECT_EQ(board.stop(), 0) << board.dump();
    EXPECT_EQ(board.bytes(), (std::vector<std::uint8_t>{0x07, 0x05, 0x14, 0x09, 0x03, 0x24}))
        << board.dump();
    ASSERT_TRUE(board.lineSettings().has_value()) << board.dump();
    EXPECT_TRUE(board.lineSettings()->starts_with("9600 8N1")) << board.dump();
    // A copy is needed because operator[] inserts missing names; a missing register then reads as
    // an empty string and fails the comparison.
    auto registers = board.registers();
    EXPECT_EQ(registers["seconds"], "07") << board.dump();
    EXPECT_EQ(registers["year"], "24") << board.dump();
    EXPECT_EQ(board.linesStartingWith("download complete").size(), 1u) << board.dump();
}

TEST(BoardSimulator, RefusesADeviceOtherThanItsOwnPseudoTerminal) {
    if (BoardSimulator::programPath().empty()) {
        GTEST_SKIP() << "this build has no korvalin-board-sim";
    }
    // A real terminal is passed, so the exception comes from the argument itself and not from a
    // device that cannot be opened.
    HeldPort other;
    EXPECT_THROW(BoardSimulator({"--device", other.devicePath()}), std::invalid_argument);
}

TEST(HeldPort, ReceivesBytesAndShowsTheLineSettings) {
    HeldPort port;
    TerminalSession writer(writerTo(port.devicePath()));
    ASSERT_TRUE(port.waitForBytes(6, kDeadline)) << writer.dump();
    EXPECT_EQ(port.received(), "\x07\x05\x14\x09\x03\x24");
    ASSERT_EQ(writer.waitForExit(kDeadline), 0) << writer.dump();
    auto modes = port.lineModes();
    EXPECT_EQ(cfgetospeed(&modes), B9600);
    EXPECT_EQ(modes.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(modes.c_lflag & ICANON);
    // The writer has exited, so a seventh byte, such as an added line end, would already be here.
    // The short wait is expected to run out.
    EXPECT_FALSE(port.waitForBytes(7, 20ms));
}

}  // namespace
}  // namespace korvalin::e2e
