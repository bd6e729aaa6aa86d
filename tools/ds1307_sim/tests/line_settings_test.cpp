/*
 * Checks how terminal settings are put into words: one text for speed, framing and processing
 * flags, another for control flags, where a minus marks a clear one. Each test starts from raw
 * settings built in memory, changes them as its case asks and compares the whole string, so
 * wording and order count too. No device is opened.
 */
#include "line_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace korvalin::board {
namespace {

// cfmakeraw changes only some bits, choosing 8 data bits without parity but leaving the stop bits
// alone; the zeroed start is what makes the result 8N1.
termios rawAt(speed_t speed) {
    termios settings{};
    cfmakeraw(&settings);
    cfsetspeed(&settings, speed);
    return settings;
}

struct LineCase {
    const char* name;
    std::function<void(termios&)> change;
    const char* line;

    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
};

class Line : public testing::TestWithParam<LineCase> {};

TEST_P(Line, DescribesWhatTheSenderProgrammed) {
    termios settings = rawAt(B9600);
    GetParam().change(settings);
    EXPECT_EQ(lineText(settings), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Line,
    testing::Values(LineCase{"Raw9600", [](termios&) {}, "line 9600 8N1 raw"},
                    LineCase{"SevenEvenTwo",
                             [](termios& s) {
                                 // CSIZE is a field, not a flag: unless it is cleared first, the
                                 // CS8 bits stay and CS7 has no effect. PARENB without PARODD
                                 // means even parity.
                                 s.c_cflag = (s.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
                                 cfsetspeed(&s, B4800);
                             },
                             "line 4800 7E2 raw"},
                    LineCase{"OddParity", [](termios& s) { s.c_cflag |= PARENB | PARODD; },
                             "line 9600 8O1 raw"},
                    LineCase{"OutputProcessing", [](termios& s) { s.c_oflag |= OPOST | ONLCR; },
                             "line 9600 8N1 cooked opost"},
                    LineCase{"TerminalDefaults",
                             [](termios& s) {
                                 s.c_iflag |= ICRNL | IXON;
                                 s.c_oflag |= OPOST;
                                 s.c_lflag |= ISIG | ICANON | ECHO | IEXTEN;
                                 cfsetspeed(&s, B38400);
                             },
                             "line 38400 8N1 cooked icrnl ixon opost echo icanon isig iexten"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(Control, NamesEachFlagSetOrClear) {
    termios settings = rawAt(B9600);
    settings.c_cflag |= CLOCAL | CREAD | HUPCL;
    settings.c_cflag &= ~CRTSCTS;
    settings.c_iflag |= IXOFF;
    EXPECT_EQ(controlText(settings), "control clocal cread hupcl -crtscts ixoff");
    // Turns every flag but CREAD the other way, so the text is seen both with and without the
    // minus for the other four.
    settings.c_cflag = (settings.c_cflag & ~(CLOCAL | HUPCL)) | CRTSCTS;
    settings.c_iflag &= ~IXOFF;
    EXPECT_EQ(controlText(settings), "control -clocal cread -hupcl crtscts -ixoff");
}

}  // namespace
}  // namespace korvalin::board
