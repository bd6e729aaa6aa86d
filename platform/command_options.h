// The host's reader of command-line options: short and long forms, in the order given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvalin {

struct OptionForm {
    const char* name;  // the long form, without its dashes
    char letter;       // the short form
    bool takesValue;
};

struct GivenOption {
    char letter;
    std::string value;
};

struct ReadOptions {
    std::vector<GivenOption> options;
    std::vector<std::string> operands;  // what follows the options
    // What was wrong, when something was: "unknown option '--frob'", "option '--port' needs a
    // value", "option '--help' takes no value".
    std::optional<std::string> error;
};

// Reads argv[1..argc-1]. Options end at the first operand or at "--".
ReadOptions readOptions(int argc, char** argv, std::span<const OptionForm> forms);

}  // namespace korvalin
