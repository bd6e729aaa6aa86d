/*
 * Checks the parser that turns a device string such as "COM1:9600,N,8,1" into PortSettings. Two
 * parameterized suites share the work: one compares the whole result with an expected value, the
 * other demands a badFileName failure. Expected values are built by changing a few fields of a
 * base value, so each case shows just what its string alters.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/errors.h"
#include "serial/port_settings.h"

namespace korvalin {

// Lets GoogleTest print readable settings when a comparison fails. It is found through the
// namespace of PortSettings, so it has to stay outside the unnamed namespace below. Parity and
// stop bits appear as their enum numbers.
void PrintTo(const PortSettings& s, std::ostream* out) {
    *out << "{port " << s.port << ", speed " << s.speed << ", parity " << int(s.parity)
         << ", dataBits " << s.dataBits << ", stopBits " << int(s.stopBits) << ", cd "
         << s.cdTimeout << ", cs " << s.csTimeout << ", ds " << s.dsTimeout << ", op "
         << s.openTimeout << "}";
}

namespace {

// What "COM1:9600,N,8,1,CD0,CS0,DS0,OP0" yields; cases below differ from it in a field or two.
constexpr PortSettings quiet{.port = 1,
                             .speed = 9600,
                             .parity = Parity::none,
                             .dataBits = 8,
                             .stopBits = StopBits::one,
                             .cdTimeout = 0,
                             .csTimeout = 0,
                             .dsTimeout = 0,
                             .openTimeout = 0};

// Takes the settings by value, so the shared base stays unchanged and cases cannot affect one
// another.
PortSettings with(PortSettings s, auto change) {
    change(s);
    return s;
}

struct Accepted {
    std::string spec;
    PortSettings expected;
};

class AcceptedSpec : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedSpec, YieldsItsSettings) {
    EXPECT_EQ(parsePortSpec(GetParam().spec), GetParam().expected) << GetParam().spec;
}

// The defaults a bare "COM1:9600,N,8,1" gets for the absent keywords.
const PortSettings defaults = with(quiet, [](auto& s) {
    // An absent keyword is not the same as a bare one: without CS the timeout is 1000, while "CS"
    // with no number gives 0. CD keeps the 0 it has in `quiet`.
    s.csTimeout = 1000;
    s.dsTimeout = 1000;
    s.openTimeout = 10000;
});

// Case does not matter, leading zeros are allowed, and each timeout may go up to 65535.
INSTANTIATE_TEST_SUITE_P(
    Grammar, AcceptedSpec,
    testing::Values(
        Accepted{"COM1:9600,N,8,1,CD0,CS0,DS0,OP0", quiet},
        Accepted{"com1:9600,n,8,1,cd0,cs0,ds0,op0", quiet},
        Accepted{"CoM1:9600,n,8,1,Cd0,cS0,dS0,oP0", quiet},
        Accepted{"COM2:9600,N,8,1,CD0,CS0,DS0,OP0", with(quiet, [](auto& s) { s.port = 2; })},
        // Blanks and tabs count nowhere after the colon, inside numbers and keywords too.
        Accepted{"COM1: 96 00 ,\tN , 8,1 , C D 0,CS\t0,DS0 ,O P 0", quiet},
        Accepted{"COM1:0009600,N,0008,1,CD0,CS0,DS0,OP0", quiet},
        // Keywords in any order.
        Accepted{"COM1:9600,N,8,1,OP0,DS0,CS0,CD0", quiet}, Accepted{"COM1:9600,N,8,1", defaults},
        // OP absent: ten times the larger of CD and DS, at most 65535.
        Accepted{"COM1:9600,N,8,1,CD100,DS7000", with(defaults,
                                                      [](auto& s) {
                                                          s.cdTimeout = 100;
                                                          s.dsTimeout = 7000;
                                                          // Ten times the larger value, 7000, would be 70000,
                                                          // so the limit applies.
                                                          s.openTimeout = 65535;
                                                      })},
        Accepted{"COM1:9600,N,8,1,CD300,DS20", with(defaults,
                                                    [](auto& s) {
                                                        s.cdTimeout = 300;
                                                        s.dsTimeout = 20;
                                                        // Here CD is the larger: 10 * 300 = 3000.
                                                        s.openTimeout = 3000;
                                                    })},
        Accepted{"COM1:9600,N,8,1,CD0,DS0", with(defaults,
                                                 [](auto& s) {
                                                     s.dsTimeout = 0;
                                                     // CS is still 1000 in this case, yet the open
                                                     // timeout is 0, which shows that CS plays no part in
                                                     // the derived value.
                                                     s.openTimeout = 0;
                                                 })},
        // A keyword without its number is 0, except OP which is 10000.
        Accepted{"COM1:9600,N,8,1,CD,CS,DS,OP",
                 with(quiet, [](auto& s) { s.openTimeout = 10000; })},
        Accepted{
            "COM1:9600,N,8,1,CD65535,CS65535,DS65535,OP65535",
            with(quiet,
                 [](auto& s) { s.cdTimeout = s.csTimeout = s.dsTimeout = s.openTimeout = 65535; })},
        Accepted{"COM1:75,E,7,2,CD0,CS0,DS0,OP0", with(quiet,
                                                       [](auto& s) {
                                                           s.speed = 75;
                                                           s.parity = Parity::even;
                                                           s.dataBits = 7;
                                                           s.stopBits = StopBits::two;
                                                       })},
        Accepted{"COM1:19200,o,5,1.5,CD0,CS0,DS0,OP0", with(quiet,
                                                            [](auto& s) {
                                                                s.speed = 19200;
                                                                s.parity = Parity::odd;
                                                                s.dataBits = 5;
                                                                s.stopBits = StopBits::oneAndHalf;
                                                            })},
        Accepted{"COM1:1800,M,6,1 . 5,CD0,CS0,DS0,OP0", with(quiet,
                                                             [](auto& s) {
                                                                 s.speed = 1800;
                                                                 s.parity = Parity::mark;
                                                                 s.dataBits = 6;
                                                                 // Blanks are dropped even within "1 . 5", and one
                                                                 // and a half stop bits are accepted with 6 data bits
                                                                 // as well as with 5.
                                                                 s.stopBits = StopBits::oneAndHalf;
                                                             })},
        Accepted{"COM1:110,S,7,1,CD0,CS0,DS0,OP0", with(quiet, [](auto& s) {
                     s.speed = 110;
                     s.parity = Parity::space;
                     s.dataBits = 7;
                 })}));

class RefusedSpec : public testing::TestWithParam<std::string> {};

// The error number is checked as well as the throw, so a string refused for another reason still
// fails. Returning normally reaches ADD_FAILURE, which names the string that got through.
TEST_P(RefusedSpec, IsBadFileName) {
    try {
        parsePortSpec(GetParam());
        ADD_FAILURE() << "accepted " << GetParam();
    } catch (const OperationFailed& failure) {
        EXPECT_EQ(failure.number, error::badFileName) << GetParam();
    }
}

// Several strings sit just past a limit. 65536 is too large for a number, while 65535 is in range
// but not a listed speed. Blanks are refused before the colon though ignored after it, and a
// keyword may not appear twice. The last string is given its length, 18 characters plus a zero
// byte, because a plain literal would end at "CD" and be accepted as CD with the value 0.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RefusedSpec,
    testing::Values(
        // Device word.
        "", "COM1", "COM1;9600,N,8,1", "COM3:9600,N,8,1", "LPT1:9600,N,8,1", " COM1:9600,N,8,1",
        "COM 1:9600,N,8,1", "CON1:9600,N,8,1",
        // Positional fields left out or empty.
        "COM1:", "COM1:9600", "COM1:9600,N,8", "COM1:,N,8,1", "COM1:9600,,8,1", "COM1:9600,N,,1",
        "COM1:9600,N,8,", "COM1:9600,N,8, ",
        // Speed: not a number, too large for a number, not in the list.
        "COM1:96x0,N,8,1", "COM1:-9600,N,8,1", "COM1:65536,N,8,1", "COM1:99999999999,N,8,1",
        "COM1:9601,N,8,1", "COM1:0,N,8,1", "COM1:38400,N,8,1", "COM1:65535,N,8,1",
        // Parity.
        "COM1:9600,NN,8,1", "COM1:9600,X,8,1", "COM1:9600,N1,8,1", "COM1:9600,1,8,1",
        // 8 data bits go only with no parity.
        "COM1:9600,E,8,1", "COM1:9600,O,8,1", "COM1:9600,M,8,1", "COM1:9600,S,8,1",
        // Data bits.
        "COM1:9600,N,9,1", "COM1:9600,N,4,1", "COM1:9600,N,0,1", "COM1:9600,N,8x,1",
        // Stop bits.
        "COM1:9600,N,8,3", "COM1:9600,N,8,0", "COM1:9600,N,8,1.0", "COM1:9600,N,8,2.5",
        "COM1:9600,N,8,1.", "COM1:9600,N,8,11", "COM1:9600,N,8,1x", "COM1:9600,N,8,.5",
        // Keyword fields.
        "COM1:9600,N,8,1,", "COM1:9600,N,8,1,,CD0", "COM1:9600,N,8,1,XX0", "COM1:9600,N,8,1,C",
        "COM1:9600,N,8,1,CD-1", "COM1:9600,N,8,1,CD65536", "COM1:9600,N,8,1,CD1x",
        "COM1:9600,N,8,1,OP70000", "COM1:9600,N,8,1,CD0,CD0", "COM1:9600,N,8,1,RS",
        "COM1:9600,N,8,1,CDX", std::string("COM1:9600,N,8,1,CD\0", 19)));

}  // namespace
}  // namespace korvalin
