// The command line: the port to use, the port list, and the help and version every Debian
// tool answers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/run_choices.h"
#include "platform/host_texts.h"
#include "platform/serial_device.h"
#include "platform/text_output.h"

namespace korvalin {

struct CommandLine {
    enum class Action { run, help, version, list, usageError };
    Action action = Action::run;
    // The device COM1 is for this run (--port); empty: the environment's or the standard one.
    std::string port;
    // For a usage error: what was wrong, without the program name (e.g. "unknown option 'x'").
    std::string message;
    // --settle and --utc.
    RunChoices choices;
};

// --help wins over --version, which wins over --list; --port goes with any of them.
// `texts` gives the example port a refused --port is shown.
CommandLine parseCommandLine(int argc, char** argv, const HostTexts& texts);

// Both texts end with a line end, ready to be written to standard output as they are.
std::string usageText(const HostTexts& texts);
std::string versionText();

// Writes an answer (the help, the version, the port list) to `out`: 0, or 1 with a line on
// `errors` when it could not be written.
int writeAnswer(TextOutput& out, TextOutput& errors, std::string_view text);

// The port list on `out`, 0; or, with no port found, a line on `errors` that says what to
// check, 1; or, with adapters found of which none works, the list and a line that says so, 1.
int answerPortList(std::span<const FoundPort> ports, const HostTexts& texts, TextOutput& out,
                   TextOutput& errors);

}  // namespace korvalin
