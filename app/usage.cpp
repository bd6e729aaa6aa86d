/*
 * Turns the command line into one decision for the run, and makes the text answers that are given
 * instead of a run. The option table drives readOptions, whose result parseCommandLine checks
 * value by value and reduces to a single action or to a usage error carrying its message. Parsing
 * prints nothing and opens no port, so the caller has to act on what comes back. The answer
 * functions keep no state between calls: they write to the outputs they are given and return 0 or
 * 1, in line with the exit statuses the help text lists.
 */
#include "app/usage.h"

#include <algorithm>
#include <charconv>

#include "app/port_messages.h"
#include "platform/command_options.h"

namespace korvalin {

namespace {

// Long name, letter, and whether a value follows. The letter is what parseCommandLine switches on,
// so a new row also needs a case there, or the option is accepted and ignored.
constexpr OptionForm optionForms[] = {
    {"port", 'p', true},  {"settle", 's', true}, {"utc", 'u', false},
    {"list", 'l', false}, {"help", 'h', false},  {"version", 'V', false},
};

// Seconds written as a plain decimal number ("2", "0.5", ".5") from 0 to the longest settle
// time; none for anything else (a sign, an exponent, "nan", blanks).
std::optional<double> settleSeconds(std::string_view written) {
    double seconds = 0;
    const char* end = written.data() + written.size();
    const auto [stopped, failed] =
        std::from_chars(written.data(), end, seconds, std::chars_format::fixed);
    // The character check keeps out "-1", "inf" and "nan", which from_chars would accept even in
    // fixed form. "1.2.3" passes that check but stops at the second point, short of the end; an
    // empty text or a lone "." fails in from_chars itself. "60" is taken, "60.5" is not.
    if (written.find_first_not_of("0123456789.") != std::string_view::npos ||
        failed != std::errc{} || stopped != end || seconds > longestSettleSeconds) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv, const HostTexts& texts) {
    const ReadOptions read = readOptions(argc, argv, optionForms);
    CommandLine line;
    // Builds a fresh result, so a port or choices already read are dropped with the refusal.
    const auto refused = [&](std::string message) {
        return CommandLine{CommandLine::Action::usageError, {}, std::move(message), {}};
    };
    if (read.error) {
        return refused(*read.error);
    }
    if (!read.operands.empty()) {
        return refused("unexpected argument '" + read.operands.front() + "'");
    }
    // Only noted in the loop, so the order of the options does not matter and a bad value after
    // --help is still a usage error.
    bool help = false;
    bool version = false;
    bool list = false;
    for (const GivenOption& given : read.options) {
        switch (given.letter) {
            case 'p':
                // An empty port in the result means that none was given, so an empty value cannot
                // be passed on as one.
                if (given.value.empty()) {
                    return refused("option '--port' needs a device, e.g. --port " +
                                   std::string(texts.examplePort));
                }
                line.port = given.value;
                break;
            case 's':
                // Tests whether there is a value, not whether it is nonzero: "0" is a valid settle
                // time.
                if (const std::optional<double> seconds = settleSeconds(given.value)) {
                    line.choices.settleSeconds = *seconds;
                } else {
                    return refused(
                        "option '--settle' needs seconds from 0 to 60, e.g. --settle "
                        "0.5, not '" +
                        given.value + "'");
                }
                break;
            case 'u':
                line.choices.utc = true;
                break;
            case 'l':
                list = true;
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            default:
                break;
        }
    }
    line.action = help      ? CommandLine::Action::help
                  : version ? CommandLine::Action::version
                  : list    ? CommandLine::Action::list
                            : CommandLine::Action::run;
    return line;
}

// The host's port kinds and last words are inserted with no line end added, so each must bring its
// own. The default of 2 here and the limit of 60 in the --settle refusal are plain text, to be
// changed together with the constants in run_choices.h.
std::string usageText(const HostTexts& host) {
    return "Usage: korvalin [--port DEVICE] [--settle SECONDS] [--utc]\n"
           "       korvalin --list | --help | --version\n"
           "\n"
           "Sets a DS1307 real-time-clock board from this computer's clock. korvalin shows\n"
           "the local date and time on a blue text screen; the space bar sends seconds,\n"
           "minutes, hours, day, month and two-digit year to the board as six packed-BCD\n"
           "bytes, 0.4 s apart, on serial port COM1 at 9600 baud, 8N1, DTR and RTS raised.\n"
           "No key but the space bar ends the display.\n"
           "\n"
           "Options:\n"
           "  -p, --port DEVICE  the board's serial port (COM1), e.g. a USB adapter:\n" +
           std::string(host.portKinds) +
           "  -s, --settle SECONDS\n"
           "                     take the space bar no sooner than this after the port\n"
           "                     opens (default 2): a board that resets then (Arduino,\n"
           "                     ESP) needs the time to start; 0 for one that does not\n"
           "  -u, --utc          show and send UTC instead of local time, for a board that\n"
           "                     keeps UTC\n"
           "  -l, --list         list the serial ports of this machine and exit\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Environment:\n"
           "  KORVALIN_COM1  device of COM1 when --port is not given (default " +
           std::string(host.standardCom1) +
           ")\n"
           "\n"
           "Exit status:\n"
           "  0      normal end\n"
           "  1      a failure was reported, the terminal is too small, or no port listed\n"
           "  2      usage error\n"
           "  3      input ended before the space bar: nothing was sent\n" +
           std::string(host.terminationStatus) + "\n" + std::string(host.lastWords);
}

std::string versionText() {
    // The literals are joined at compile time, so KORVALIN_VERSION has to be a string literal.
    return "korvalin " KORVALIN_VERSION "\n";
}

int writeAnswer(TextOutput& out, TextOutput& errors, std::string_view text) {
    // A returned text is the reason for the failure; no value means success.
    if (const std::optional<std::string> failed = out.write(text)) {
        errors.write("korvalin: cannot write to standard output: " + *failed + "\n");
        return 1;
    }
    return 0;
}

int answerPortList(std::span<const FoundPort> ports, const HostTexts& texts, TextOutput& out,
                   TextOutput& errors) {
    // Checked first because none_of is true for an empty range, which would otherwise lead to the
    // message about adapters that do not work.
    if (ports.empty()) {
        errors.write("korvalin: " + noPortsFoundText(texts) + "\n");
        return 1;
    }
    // A failed write ends here, so its message is the only one given.
    if (const int status = writeAnswer(out, errors, portListText(ports)); status != 0) {
        return status;
    }
    // Adapters that no driver took, or whose driver failed, are listed, but none of them is a
    // port to give.
    if (std::none_of(ports.begin(), ports.end(), givesAPort)) {
        errors.write("korvalin: " + noWorkingPortText(ports, texts) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace korvalin
