// The harness's DS1307 register file and its comparison of the two ends of the line.
#include <gtest/gtest.h>

#include "ds1307_model.h"
#include "line_format.h"

namespace korvalin::avrboard {
namespace {

// The chip's 7-bit address 68h shifted left by one, with the lowest bit 0 for writing and 1 for
// reading.
constexpr uint8_t writeAddress = 0xD0, readAddress = 0xD1;

// The first byte after the address sets the register pointer and the rest are data: A1h goes to
// 3Eh, A2h to 3Fh, the last register, and A3h wraps to 00h. Register 01h keeps its power-on value,
// and the transfer is recorded as one write with its starting register.
TEST(Ds1307Model, WritesFromThePointerOnwardsAndWrapsAtTheEndOfRam) {
    Ds1307Model chip;
    ASSERT_TRUE(chip.start(writeAddress));
    for (uint8_t b : {0x3E, 0xA1, 0xA2, 0xA3}) {
        EXPECT_TRUE(chip.write(b));
    }
    chip.stop();
    EXPECT_EQ(chip.registerAt(0x3E), 0xA1);
    EXPECT_EQ(chip.registerAt(0x3F), 0xA2);
    EXPECT_EQ(chip.registerAt(0x00), 0xA3);
    EXPECT_EQ(chip.registerAt(0x01), 0x00);
    EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x3E, {0xA1, 0xA2, 0xA3}}}));
}

// The first transfer puts 09h in register 04h. The second carries just the pointer 03h, so the
// read returns registers 03h and 04h in turn, and writes() still holds a single entry because a
// transfer without data is not recorded.
TEST(Ds1307Model, ReadsBackAfterARepeatedStart) {
    Ds1307Model chip;
    ASSERT_TRUE(chip.start(writeAddress));
    chip.write(0x04);
    chip.write(0x09);
    ASSERT_TRUE(chip.start(writeAddress));  // repeated start: only the pointer this time
    chip.write(0x03);
    ASSERT_TRUE(chip.start(readAddress));
    EXPECT_EQ(chip.read(), 0x01);  // day of week, as powered up
    EXPECT_EQ(chip.read(), 0x09);
    EXPECT_FALSE(chip.write(0x55));  // addressed for reading
    chip.stop();
    EXPECT_EQ(chip.read(), std::nullopt);
    EXPECT_EQ(chip.writes(), (std::vector<RegisterWrite>{{0x04, {0x09}}}));
}

// Times are in microseconds. Writing 58h clears the halt bit and starts a fresh second at 5.3 s,
// so 59 comes at 6.3 s and the rollover at 7.3 s, with 7,299,999 still showing 59. Midnight
// carries into both the day of week and the date.
TEST(Ds1307Model, CountsFromTheSecondsWrittenOverTheBus) {
    Ds1307Model chip;
    chip.advanceTo(5'000'000);
    EXPECT_EQ(chip.registerAt(0x00), 0x80) << "a new chip is halted";
    chip.advanceTo(5'300'000);
    ASSERT_TRUE(chip.start(writeAddress));
    for (uint8_t b : {0x00, 0x58, 0x59, 0x23}) {
        chip.write(b);
    }
    chip.stop();
    chip.advanceTo(7'299'999);
    EXPECT_EQ(chip.registerAt(0x00), 0x59);
    chip.advanceTo(7'300'000);
    ASSERT_TRUE(chip.start(writeAddress));
    chip.write(0x00);
    ASSERT_TRUE(chip.start(readAddress));
    for (uint8_t expected : {0x00, 0x00, 0x00, 0x02, 0x02}) {  // the day of week and date on
        EXPECT_EQ(chip.read(), expected);
    }
    chip.stop();
}

// Had the chip answered, these bytes would have set the pointer to 00h and the seconds to 12h;
// register 00h still reading 80h shows they were dropped.
TEST(Ds1307Model, IgnoresOtherAddresses) {
    Ds1307Model chip;
    EXPECT_FALSE(chip.start(0xA0));
    EXPECT_FALSE(chip.write(0x00));
    EXPECT_FALSE(chip.write(0x12));
    chip.stop();
    EXPECT_EQ(chip.registerAt(0x00), 0x80);
    EXPECT_TRUE(chip.writes().empty());
}

termios lineSettings(speed_t speed, tcflag_t flags) {
    termios t{};
    // The flags go in before the speed, since on Linux the speed is also kept in c_cflag and a
    // later assignment would wipe it.
    t.c_cflag = flags;
    cfsetospeed(&t, speed);
    return t;
}

// The rate is the clock over 8 (u2x) or 16 times the divisor plus one: 16,000,000 / (8 * 208)
// gives 9615, and 103 in place of 207 gives 19231. The same 9434 passes at single speed and fails
// at double speed, where the tolerance is narrower. A second stop bit on the line does no harm,
// but unexpected parity does.
TEST(LineFormat, BoardReceivesOnlyAMatchingFrameAtANearbyRate) {
    constexpr uint8_t u2x = 0x02, rxen = 0x10, frame8n1 = 0x06;
    struct Case {
        const char* name;
        UartRegisters uart;
        termios line;
        const char* uartText;
        bool receives;
    } cases[] = {
        {"9615 against 9600",
         {u2x, rxen, frame8n1, 207, 0},
         lineSettings(B9600, CS8),
         "9615 8N1",
         true},
        {"twice the rate",
         {u2x, rxen, frame8n1, 103, 0},
         lineSettings(B9600, CS8),
         "19231 8N1",
         false},
        {"single speed", {0, rxen, frame8n1, 103, 0}, lineSettings(B9600, CS8), "9615 8N1", true},
        {"1.7 % slow, single speed",
         {0, rxen, frame8n1, 105, 0},
         lineSettings(B9600, CS8),
         "9434 8N1",
         true},
        {"1.7 % slow, double speed",
         {u2x, rxen, frame8n1, 211, 0},
         lineSettings(B9600, CS8),
         "9434 8N1",
         false},
        {"2.1 % fast", {0, rxen, frame8n1, 101, 0}, lineSettings(B9600, CS8), "9804 8N1", false},
        {"two stop bits on the line",
         {u2x, rxen, frame8n1, 207, 0},
         lineSettings(B9600, CS8 | CSTOPB),
         "9615 8N1",
         true},
        {"parity on the line",
         {u2x, rxen, frame8n1, 207, 0},
         lineSettings(B9600, CS8 | PARENB),
         "9615 8N1",
         false},
        {"seven data bits on the board",
         {u2x, rxen, 0x24 /* 7E1 */, 207, 0},
         lineSettings(B9600, CS7 | PARENB),
         "9615 7E1",
         true},
        {"receiver off", {u2x, 0, frame8n1, 207, 0}, lineSettings(B9600, CS8), "off", false},
    };
    for (const Case& c : cases) {
        FrameFormat board = boardFormat(c.uart, 16'000'000);
        EXPECT_EQ(describe(board), c.uartText) << c.name;
        EXPECT_EQ(boardReceives(lineFormat(c.line), board), c.receives) << c.name;
    }
}

}  // namespace
}  // namespace korvalin::avrboard
