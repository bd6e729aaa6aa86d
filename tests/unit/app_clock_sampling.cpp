/*
 * Checks that a clock sample takes date and time from one host reading, with the year counted from
 * 2000 and held to 16 bits, and that an interrupt call answers the DOS date service but no number
 * outside a byte. The sampling tests feed a scripted clock to ClockSampling and compare what
 * readDate and readTime gathered. The interrupt tests pass callInterrupt a request, a reply and a
 * number it may overwrite.
 */
#include <gtest/gtest.h>

#include "app/clock_sampling.h"
#include "fake_clock.h"

namespace korvalin {
namespace {

// A clock that answers each reading with the next instant of a list.
class SteppingClock : public HostClock {
  public:
    explicit SteppingClock(std::vector<LocalDateTime> instants) : instants_(std::move(instants)) {}
    LocalDateTime localNow() override {
        ++readings;
        // Once the list is used up its last instant repeats. The list must not be empty: size() -
        // 1 would wrap and the index would fall outside it.
        return instants_[std::min(next_++, instants_.size() - 1)];
    }
    LocalDateTime utcNow() override {
        ADD_FAILURE() << "UTC read for a local sample";
        return {};
    }
    double monotonicSeconds() override { return 0; }
    double secondsUntilNextWholeSecond() override { return 1; }
    int readings = 0;

  private:
    std::vector<LocalDateTime> instants_;
    std::size_t next_ = 0;
};

struct SampleCase {
    LocalDateTime host;
    ClockReading expected;
};

class SamplingAtEdges : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplingAtEdges, TakesEveryFieldFromTheHost) {
    SteppingClock clock({GetParam().host});
    ClockSampling sampling(clock, false);
    sampling.readDate();
    sampling.readTime();
    EXPECT_EQ(sampling.reading(), GetParam().expected);
}

// Expected fields run hour, minute, second, day, month, years since 2000, so 1999 gives -1. The
// year is held to 16 bits: 67560 stops at 32767 and gives 30767, while -63512, which would also
// wrap to 2024, ends at -32768.
INSTANTIATE_TEST_SUITE_P(
    Instants, SamplingAtEdges,
    ::testing::Values(SampleCase{{2000, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0}},
                      SampleCase{{2099, 12, 31, 23, 59, 59, 99}, {23, 59, 59, 31, 12, 99}},
                      SampleCase{{1999, 6, 15, 8, 30, 0, 0}, {8, 30, 0, 15, 6, -1}},
                      SampleCase{{1980, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 1, -20}},
                      SampleCase{{2024, 3, 9, 12, 34, 56, 99}, {12, 34, 56, 9, 3, 24}},
                      // A leap second is taken as the host shows it.
                      SampleCase{{2016, 12, 31, 23, 59, 60, 0}, {23, 59, 60, 31, 12, 16}},
                      // Years beyond the 16-bit register keep out of the clock's range
                      // instead of wrapping into it: 67560 is 2024 plus 65536.
                      SampleCase{{67560, 3, 9, 12, 0, 0, 0}, {12, 0, 0, 9, 3, 30767}},
                      SampleCase{{-63512, 3, 9, 12, 0, 0, 0}, {12, 0, 0, 9, 3, -32768}}));

TEST(Sampling, DateAndTimeOfOneSampleComeFromOneInstant) {
    // The clock passes midnight between the date call and the time call.
    SteppingClock clock({{2024, 12, 31, 23, 59, 59, 99}, {2025, 1, 1, 0, 0, 0, 0}});
    ClockSampling sampling(clock, false);
    sampling.readDate();
    sampling.readTime();
    EXPECT_EQ(sampling.reading(), (ClockReading{23, 59, 59, 31, 12, 24}));
    // A second read would have paired 31 December with 00:00:00; the count shows that readTime
    // reused the instant readDate took.
    EXPECT_EQ(clock.readings, 1);

    // The next sample reads the clock afresh.
    sampling.readDate();
    sampling.readTime();
    EXPECT_EQ(sampling.reading(), (ClockReading{0, 0, 0, 1, 1, 25}));
}

TEST(Sampling, SecondsSinceMidnightCarriesHundredths) {
    SteppingClock clock({{2024, 3, 9, 23, 59, 59, 99}, {2024, 3, 10, 0, 0, 0, 0}});
    ClockSampling sampling(clock, false);
    EXPECT_FLOAT_EQ(sampling.secondsSinceMidnight(), 86399.99f);
    EXPECT_FLOAT_EQ(sampling.secondsSinceMidnight(), 0.0f);
}

TEST(CallInterrupt, NumbersOutsideAByteRaiseNothing) {
    fakes::FakeClock clock;
    DosClockServices dos(clock, false);
    RegisterRecord request;
    request.ax = 0x2A00;
    // Eight distinct values, so that a register written or swapped shows up when the reply is
    // compared with them.
    const RegisterRecord previous{1, 2, 3, 4, 5, 6, 7, 8};
    for (std::int16_t number : {std::int16_t{256}, std::int16_t{-1}, std::int16_t{-32768}}) {
        RegisterRecord reply = previous;
        std::int16_t interruptNumber = number;
        callInterrupt(interruptNumber, request, reply, dos);
        EXPECT_EQ(interruptNumber, -1) << number;
        EXPECT_EQ(reply, previous) << number;
    }
}

TEST(CallInterrupt, DateServiceFillsTheReplyAndMasksTheFlags) {
    fakes::FakeClock clock;
    DosClockServices dos(clock, false);
    RegisterRecord request;
    request.ax = 0x2A00;
    request.bx = 0x1234;
    request.flags = 0xFFFF;
    RegisterRecord reply;
    std::int16_t number = 0x21;
    callInterrupt(number, request, reply, dos);
    EXPECT_EQ(number, 0x21);
    EXPECT_EQ(reply.cx, 2024);
    // Month 3 in the high byte, day 9 in the low one.
    EXPECT_EQ(reply.dx, 0x0309);
    EXPECT_EQ(reply.bx, 0x1234);
    // The request set all 16 flags; bits 1, 3, 5 and 12 to 15 come back clear.
    EXPECT_EQ(reply.flags, 0x0FD5);
}

}  // namespace
}  // namespace korvalin
