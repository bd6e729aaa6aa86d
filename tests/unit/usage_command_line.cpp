/*
 * Checks how the program's arguments are read and what its help and version texts say. Argument
 * lists from a table go through parse, which rebuilds the argc and argv that main receives and
 * hands them to parseCommandLine; the resulting action and message are then compared. The text
 * tests take the finished strings and look at fragments, line widths and the closing newline, so
 * the rest of the help wording may change freely. No state passes from one test to another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/usage.h"
#include "platform/linux/serial_host.h"

namespace korvalin {
namespace {

using Action = CommandLine::Action;
using ::testing::HasSubstr;

// Takes its own copy of the strings because argv needs pointers to writable characters. The
// pointers stay valid through the call, since no string is added or changed once they are
// gathered.
CommandLine parse(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // A null pointer ends argv, as in main, but is not counted: two arguments give a count of 2
    // and three pointers, no arguments a count of 0 and the null alone.
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::string message;  // empty: no message expected
};

TEST(UsageCommandLine, ParsesEachFormOfArguments) {
    // With more than one argument too many, the message names the first: of x and y after
    // --version, x.
    const std::vector<ParseCase> cases = {
        {{}, Action::run, ""},
        {{"korvalin"}, Action::run, ""},
        {{"korvalin", "--help"}, Action::help, ""},
        {{"korvalin", "--version"}, Action::version, ""},
        {{"korvalin", "--frobnicate"}, Action::usageError, "unknown argument '--frobnicate'"},
        {{"korvalin", "COM2"}, Action::usageError, "unknown argument 'COM2'"},
        {{"korvalin", ""}, Action::usageError, "unknown argument ''"},
        // Near misses of the two options are not guessed at.
        {{"korvalin", "-h"}, Action::usageError, "unknown argument '-h'"},
        {{"korvalin", "--help=all"}, Action::usageError, "unknown argument '--help=all'"},
        {{"korvalin", "--HELP"}, Action::usageError, "unknown argument '--HELP'"},
        {{"korvalin", "--"}, Action::usageError, "unknown argument '--'"},
        {{"korvalin", "--help", "--version"},
         Action::usageError,
         "unexpected argument '--version' after --help"},
        {{"korvalin", "--version", "x", "y"},
         Action::usageError,
         "unexpected argument 'x' after --version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.message, c.message);
    }
}

TEST(UsageCommandLine, UsageNamesWhatAUserNeedsToKnow) {
    const std::string usage = usageText();
    // The default device named is the one the port falls back to.
    const std::string defaultCom1 = "(default " + standardSerialPaths.com1 + ")";
    // The spaces around 0, 1 and 2 tie them to the start of a table row; a bare "1" would also be
    // found inside 128+N.
    const std::vector<std::string> fragments = {"Usage: korvalin [--help | --version]\n",
                                                "--help",
                                                "--version",
                                                "KORVALIN_COM1",
                                                "KORVALIN_COM2",
                                                defaultCom1,
                                                "  0 ",
                                                "  1 ",
                                                "  2 ",
                                                "128+N",
                                                "143 SIGTERM",
                                                "korvalin-board-sim",
                                                "korvalin(1)"};
    for (const std::string& fragment : fragments) {
        EXPECT_THAT(usage, HasSubstr(fragment));
    }
    // The width test below measures only lines that end in a newline, so this also keeps the last
    // line from going unmeasured.
    EXPECT_EQ(usage.back(), '\n');
}

TEST(UsageCommandLine, UsageFitsAnEightyColumnTerminal) {
    const std::string usage = usageText();
    std::size_t start = 0;
    // The condition sets end before testing it, and the step skips the newline. The length leaves
    // the newline out: a line starting at 10 with its newline at 89 is 79 long and passes, at 90
    // it fails.
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    }
}

TEST(UsageCommandLine, VersionIsTheProjectVersionOnOneLine) {
    EXPECT_EQ(versionText(), std::string("korvalin ") + KORVALIN_VERSION + "\n");
}

}  // namespace
}  // namespace korvalin
