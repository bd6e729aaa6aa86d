/*
 * Checks how the argument list becomes an action, a port and choices, and how the answers to help,
 * version and list requests are written. The parsing tests go through parse(), which also checks
 * that argv is left as it was, and compare the returned CommandLine with tables of expected
 * results, refusals letter for letter. The usage tests search and measure the text built from the
 * Linux host texts. The writing tests hand temporary files to StdioOutput in place of the standard
 * streams and read them back with contentsOf(), so that status, answer and complaint are checked
 * apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/usage.h"
#include "platform/linux/host_texts.h"
#include "platform/posix/serial_host.h"

namespace korvalin {
namespace {

using Action = CommandLine::Action;
using ::testing::HasSubstr;

// Parses a copy of the arguments; the caller's argv must come back in its order.
CommandLine parse(std::vector<std::string> arguments) {
    // These pointers lead into the strings of the by-value parameter, so they hold until parse()
    // returns, and the vector of strings must not grow while they are in use.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // As for main(), a null pointer ends the array and is not counted: without arguments the count
    // is 0 and argv holds the null alone.
    argv.push_back(nullptr);
    // This copies the pointers, not the text. The comparison after the call therefore notices a
    // permuted argv, which is what GNU getopt_long does by default when operands stand before
    // options.
    const std::vector<char*> given = argv;
    const CommandLine line =
        parseCommandLine(static_cast<int>(arguments.size()), argv.data(), linuxHostTexts());
    EXPECT_EQ(argv, given) << "the arguments were reordered";
    return line;
}

// One row of the table: the arguments with the program's name first, then the three results
// compared. Rows that expect a usage error expect an empty port as well.
struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::string port;
    std::string message;  // empty: no message expected
};

// The first row has not even a program name, so it covers a count of 0. A refusal outranks help:
// "--help now" is an error about 'now', not a help request. In "-lp" the two short options share a
// dash, and the p takes the next argument as its device.
TEST(UsageCommandLine, ParsesEachFormOfArguments) {
    const std::vector<ParseCase> cases = {
        {{}, Action::run, "", ""},
        {{"korvalin"}, Action::run, "", ""},
        {{"korvalin", "--help"}, Action::help, "", ""},
        {{"korvalin", "-h"}, Action::help, "", ""},
        {{"korvalin", "--version"}, Action::version, "", ""},
        {{"korvalin", "-V"}, Action::version, "", ""},
        {{"korvalin", "--list"}, Action::list, "", ""},
        {{"korvalin", "-l"}, Action::list, "", ""},
        {{"korvalin", "--port", "/dev/ttyUSB0"}, Action::run, "/dev/ttyUSB0", ""},
        {{"korvalin", "--port=/dev/ttyACM0"}, Action::run, "/dev/ttyACM0", ""},
        {{"korvalin", "-p", "/dev/serial/by-id/usb-FTDI-if00-port0"},
         Action::run,
         "/dev/serial/by-id/usb-FTDI-if00-port0",
         ""},
        {{"korvalin", "-p/dev/ttyUSB1"}, Action::run, "/dev/ttyUSB1", ""},
        // The last port named is the one.
        {{"korvalin", "-p", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1"},
         Action::run,
         "/dev/ttyUSB1",
         ""},
        // A device that looks like an option is still the device.
        {{"korvalin", "--port", "--help"}, Action::run, "--help", ""},
        {{"korvalin", "--"}, Action::run, "", ""},
        // Help wins over the version, the version over the list.
        {{"korvalin", "--list", "--version", "-h"}, Action::help, "", ""},
        {{"korvalin", "-l", "-V"}, Action::version, "", ""},
        {{"korvalin", "-lp", "/dev/ttyUSB0"}, Action::list, "/dev/ttyUSB0", ""},
        {{"korvalin", "--frobnicate"}, Action::usageError, "", "unknown option '--frobnicate'"},
        {{"korvalin", "-x"}, Action::usageError, "", "unknown option '-x'"},
        {{"korvalin", "--HELP"}, Action::usageError, "", "unknown option '--HELP'"},
        {{"korvalin", "--help=all"}, Action::usageError, "", "option '--help' takes no value"},
        {{"korvalin", "--port"}, Action::usageError, "", "option '--port' needs a value"},
        {{"korvalin", "-p"}, Action::usageError, "", "option '-p' needs a value"},
        {{"korvalin", "--port="},
         Action::usageError,
         "",
         "option '--port' needs a device, e.g. --port /dev/ttyUSB0"},
        {{"korvalin", "COM2"}, Action::usageError, "", "unexpected argument 'COM2'"},
        {{"korvalin", ""}, Action::usageError, "", "unexpected argument ''"},
        {{"korvalin", "--help", "now"}, Action::usageError, "", "unexpected argument 'now'"},
        {{"korvalin", "--", "--help"}, Action::usageError, "", "unexpected argument '--help'"},
        {{"korvalin", "/dev/ttyUSB0", "--help"},
         Action::usageError,
         "",
         "unexpected argument '/dev/ttyUSB0'"},
    };
    for (const auto& c : cases) {
        // Adds the row's arguments to any failure below, since the line number is the same for
        // each row.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.message, c.message);
    }
}

// The settle time is plain seconds from 0 to 60; anything else is refused with the value.
TEST(UsageCommandLine, TheSettleTimeIsSecondsFromZeroToSixty) {
    // The row without the option pins the default of 2 seconds. The accepted values, such as 0.25
    // and 3.5, have exact binary forms, so they can be compared with EXPECT_EQ without a
    // tolerance.
    const struct {
        std::vector<std::string> arguments;
        // In the row for "-1" the number is both the value refused and the mark for a refusal; the
        // other refused rows carry -1 as the mark alone.
        double seconds;  // negative: refused
    } cases[] = {
        {{"korvalin"}, 2},
        {{"korvalin", "--settle", "0"}, 0},
        {{"korvalin", "--settle=3.5"}, 3.5},
        {{"korvalin", "-s", ".25"}, 0.25},
        {{"korvalin", "--settle", "60"}, 60},
        {{"korvalin", "--settle", "60.0"}, 60},
        {{"korvalin", "--settle", "-1"}, -1},
        {{"korvalin", "--settle", "61"}, -1},
        {{"korvalin", "--settle", "60.01"}, -1},
        {{"korvalin", "--settle", "abc"}, -1},
        {{"korvalin", "--settle="}, -1},
        {{"korvalin", "--settle", "1e3"}, -1},
        {{"korvalin", "--settle", "nan"}, -1},
        {{"korvalin", "--settle", "inf"}, -1},
        {{"korvalin", "--settle", "+2"}, -1},
        {{"korvalin", "--settle", " 2"}, -1},
        {{"korvalin", "--settle", "2,5"}, -1},
        {{"korvalin", "--settle", "1.2.3"}, -1},
        {{"korvalin", "--settle", "."}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = parse(c.arguments);
        if (c.seconds < 0) {
            EXPECT_EQ(line.action, Action::usageError);
            // The refused value is cut from the last argument. Without an '=' find() gives npos,
            // and npos + 1 wraps to 0, so "61" is taken whole. For "--settle=" the '=' is at 8 and
            // the cut starts at 9, the length, which substr() allows: the value quoted is the
            // empty text.
            EXPECT_EQ(line.message,
                      "option '--settle' needs seconds from 0 to 60, e.g. --settle "
                      "0.5, not '" +
                          c.arguments.back().substr(c.arguments.back().find('=') + 1) + "'");
        } else {
            EXPECT_EQ(line.action, Action::run);
            EXPECT_EQ(line.choices.settleSeconds, c.seconds);
        }
    }
    // A value that is absent has a message of its own, unlike the empty value of "--settle="
    // above.
    EXPECT_EQ(parse({"korvalin", "--settle"}).message, "option '--settle' needs a value");
}

TEST(UsageCommandLine, UtcIsChosenByItsOption) {
    EXPECT_FALSE(parse({"korvalin"}).choices.utc);
    for (const std::string option : {"--utc", "-u"}) {
        // The port follows the flag to show that the flag does not swallow the argument after it.
        const CommandLine line = parse({"korvalin", option, "--port", "/dev/ttyUSB0"});
        EXPECT_EQ(line.action, Action::run);
        EXPECT_TRUE(line.choices.utc) << option;
        EXPECT_EQ(line.port, "/dev/ttyUSB0");
    }
    EXPECT_EQ(parse({"korvalin", "--utc=yes"}).message, "option '--utc' takes no value");
}

TEST(UsageCommandLine, UsageNamesWhatAUserNeedsToKnow) {
    const std::string usage = usageText(linuxHostTexts());
    // The default device named is the one the port falls back to.
    const std::string defaultCom1 = "(default " + standardSerialPorts.com1 + ")";
    // The blanks around 0, 1 and 2 keep these fragments from matching digits inside other numbers,
    // such as the 128. The 143 is 128+N worked out for SIGTERM, signal 15. The "(default 2)" has
    // to agree with the default that the settle test expects.
    const std::vector<std::string> fragments = {"Usage: korvalin [--port DEVICE]",
                                                "-p, --port DEVICE",
                                                "-s, --settle SECONDS",
                                                "(default 2)",
                                                "-u, --utc",
                                                "/dev/ttyUSB0",
                                                "/dev/ttyACM0",
                                                "/dev/serial/by-id/",
                                                "-l, --list",
                                                "-h, --help",
                                                "-V, --version",
                                                "KORVALIN_COM1",
                                                defaultCom1,
                                                "  0 ",
                                                "  1 ",
                                                "  2 ",
                                                "128+N",
                                                "143 SIGTERM",
                                                "korvalin-board-sim",
                                                "korvalin(1)"};
    // EXPECT_THAT does not stop the test, so one run names each fragment that is missing.
    for (const std::string& fragment : fragments) {
        EXPECT_THAT(usage, HasSubstr(fragment));
    }
    // The port comes first, before any other option; COM2 is nothing korvalin uses.
    EXPECT_LT(usage.find("--port"), usage.find("--list"));
    // npos means that the text was not found, which is the result wanted here.
    EXPECT_EQ(usage.find("KORVALIN_COM2"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

TEST(UsageCommandLine, UsageFitsAnEightyColumnTerminal) {
    const std::string usage = usageText(linuxHostTexts());
    std::size_t start = 0;
    // Measures each line without its newline: in "ab\ncde\n" the ends are 2 and 6, the starts 0
    // and 3, the lengths 2 and 3. Text after the last newline would go unmeasured, but the test
    // above requires the usage to end with one. The lengths are in bytes.
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    }
}

// What a stream received, read back from its start.
std::string contentsOf(std::FILE* file) {
    // Rewinding also writes out what stdio still buffers, and C requires such a step between
    // writing and reading one stream. Reading then stops at the end of the file, so the next write
    // is appended; later checks rely on that and expect all the text so far.
    std::rewind(file);
    std::string text;
    // An int, because EOF has to stay distinct from a byte of 0xff.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(UsageCommandLine, AnAnswerThatCannotBeWrittenIsAFailureWithAMessage) {
    // tmpfile() opens for writing and reading, and the file vanishes when it is closed.
    std::FILE* errors = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    ASSERT_NE(out, nullptr);
    StdioOutput outStream(out);
    StdioOutput errorStream(errors);
    EXPECT_EQ(writeAnswer(outStream, errorStream, versionText()), 0);
    EXPECT_EQ(contentsOf(out), versionText());
    EXPECT_EQ(contentsOf(errors), "");

    // On Linux this device opens normally but fails each write with ENOSPC. As stdio buffers, such
    // an error may not show before a flush, so the status of 1 also depends on the writer getting
    // that far.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    StdioOutput fullStream(full);
    EXPECT_EQ(writeAnswer(fullStream, errorStream, usageText(linuxHostTexts())), 1);
    // The complaint stands alone because the successful answer before it left this stream empty.
    EXPECT_EQ(contentsOf(errors),
              "korvalin: cannot write to standard output: No space left on device\n");
    std::fclose(full);
    std::fclose(out);
    std::fclose(errors);
}

TEST(UsageCommandLine, ThePortListIsAnAnswerUnlessThereAreNoPorts) {
    const FoundPort ports[] = {
        {"/dev/ttyACM0", "", "cdc_acm", "Arduino (www.arduino.cc)", "Uno", "8573531303135171E0A1"}};
    std::FILE* errors = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    ASSERT_NE(out, nullptr);
    StdioOutput outStream(out);
    StdioOutput errorStream(errors);
    // The line printed does not follow the order of the fields above: maker and product come
    // first, then the serial number, and the driver last.
    EXPECT_EQ(answerPortList(ports, linuxHostTexts(), outStream, errorStream), 0);
    EXPECT_EQ(contentsOf(out),
              "/dev/ttyACM0: Arduino (www.arduino.cc) Uno, serial 8573531303135171E0A1, driver "
              "cdc_acm\n");
    EXPECT_EQ(contentsOf(errors), "");
    // With no entry the status is 1 and the explanation goes to the error stream. The later check
    // of the whole output shows that this call added nothing there.
    EXPECT_EQ(answerPortList({}, linuxHostTexts(), outStream, errorStream), 1);
    const std::string none =
        "korvalin: no serial ports found: check the cable, that the adapter's driver is "
        "loaded, and what dmesg says\n";
    EXPECT_EQ(contentsOf(errors), none);
    // An adapter that no driver took is listed, but it is no port.
    FoundPort unbound;
    // No device path is set, so the line expected below is named after the USB interface instead.
    unbound.product = "USB Serial";
    unbound.usbInterface = "1-4:1.0";
    unbound.usbIds = "1a86:7523";
    // This call writes to both streams: the adapter's line to the output, and the same complaint
    // as for an empty list to the errors, again with status 1.
    EXPECT_EQ(answerPortList(std::span(&unbound, 1), linuxHostTexts(), outStream, errorStream), 1);
    EXPECT_EQ(contentsOf(out),
              "/dev/ttyACM0: Arduino (www.arduino.cc) Uno, serial 8573531303135171E0A1, driver "
              "cdc_acm\nUSB 1-4:1.0: USB Serial (1a86:7523): no serial driver took it; see what "
              "dmesg says\n");
    // Twice, since the file still holds the complaint from the empty list.
    EXPECT_EQ(contentsOf(errors), none + none);
    std::fclose(out);
    std::fclose(errors);
}

TEST(UsageCommandLine, VersionIsTheProjectVersionOnOneLine) {
    // Starting from a std::string makes + join text; two character arrays cannot be added.
    EXPECT_EQ(versionText(), std::string("korvalin ") + KORVALIN_VERSION + "\n");
}

}  // namespace
}  // namespace korvalin
