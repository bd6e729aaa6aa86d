// The command line: korvalin takes no arguments, apart from the two every Debian tool answers.
#pragma once

#include <string>

namespace korvalin {

struct CommandLine {
    enum class Action { run, help, version, usageError };
    Action action;
    // For a usage error: what was wrong, without the program name (e.g. "unknown argument 'x'").
    std::string message;
};

CommandLine parseCommandLine(int argc, char** argv);

// Both texts end with a line end, ready to be written to standard output as they are.
std::string usageText();
std::string versionText();

}  // namespace korvalin
