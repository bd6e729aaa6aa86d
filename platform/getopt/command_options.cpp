/*
 * Turns the forms into getopt_long's two tables, then collects options one at a time until it
 * reports the end or a fault. Long and short forms come back as the same letter, so callers see
 * one spelling. The parser's state is global, so readings must not overlap.
 */
#include "platform/command_options.h"

// getopt_long: glibc, the BSD libraries and mingw-w64 all have it.
#include <getopt.h>

#include <algorithm>

namespace korvalin {

ReadOptions readOptions(int argc, char** argv, std::span<const OptionForm> forms) {
    // '+': stop at the first operand rather than reorder argv; ':': report a missing value
    // apart from an unknown option.
    std::string letters = "+:";
    std::vector<option> longForms;
    for (const OptionForm& form : forms) {
        // An option p with a value and an h without one give "+:p:h".
        letters += form.letter;
        if (form.takesValue) {
            letters += ':';
        }
        longForms.push_back(
            {form.name, form.takesValue ? required_argument : no_argument, nullptr, form.letter});
    }
    // getopt_long takes no count: it reads the table up to this all-zero entry.
    longForms.push_back({nullptr, 0, nullptr, 0});
    const auto known = [&](int letter) {
        return std::any_of(forms.begin(), forms.end(),
                           [&](const OptionForm& form) { return form.letter == letter; });
    };

    ReadOptions read;
    opterr = 0;
    optind = 0;  // start afresh, whatever an earlier reading left
    for (;;) {
        const int letter = getopt_long(argc, argv, letters.c_str(), longForms.data(), nullptr);
        if (letter == -1) {
            break;
        }
        const std::string written = argv[optind - 1];
        if (letter == ':') {
            read.error = "option '" + written + "' needs a value";
            return read;
        }
        if (letter == '?') {
            // '?' stands both for an unknown option and for a value given to one that takes none.
            // Only the second leaves a known letter in optopt, so --help=yes is reported as
            // '--help', cut at the '='.
            const bool valueNotTaken = optopt != 0 && known(optopt) && written.starts_with("--");
            if (valueNotTaken) {
                read.error = "option '" + written.substr(0, written.find('=')) + "' takes no value";
            } else {
                read.error = "unknown option '" +
                             (optopt != 0 && !written.starts_with("--")
                                  ? std::string("-") + static_cast<char>(optopt)
                                  : written) +
                             "'";
            }
            return read;
        }
        // optarg is null for an option without a value, and a string cannot be built from null.
        read.options.push_back({static_cast<char>(letter), optarg != nullptr ? optarg : ""});
    }
    for (int at = optind; at < argc; ++at) {
        read.operands.emplace_back(argv[at]);
    }
    return read;
}

}  // namespace korvalin
