// The type a terminal is drawn for when this system has no description of its own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/posix/terminal_curses.h"

namespace korvalin {
namespace {

struct FallbackCase {
    std::string term;
    std::string colorTerm;
    std::string drawnFor;

    friend void PrintTo(const FallbackCase& c, std::ostream* out) {
        *out << "TERM=" << c.term << " COLORTERM=" << c.colorTerm;
    }
};

class TerminalTypeFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(TerminalTypeFallback, DrawsForTheStandardTypeItFollows) {
    EXPECT_EQ(standardTypeFor(GetParam().term, GetParam().colorTerm), GetParam().drawnFor);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TerminalTypeFallback,
    testing::Values(FallbackCase{"alacritty", "", "xterm-256color"},
                    FallbackCase{"alacritty-direct", "", "xterm-256color"},
                    FallbackCase{"foot", "", "xterm-256color"},
                    FallbackCase{"foot-extra", "", "xterm-256color"},
                    FallbackCase{"wezterm", "", "xterm-256color"},
                    FallbackCase{"ghostty", "", "xterm-256color"},
                    FallbackCase{"contour", "", "xterm-256color"},
                    FallbackCase{"kitty", "", "xterm-256color"},
                    FallbackCase{"rio", "", "xterm-256color"},
                    FallbackCase{"xterm-kitty", "", "xterm-256color"},
                    FallbackCase{"screen-256color-bce", "", "xterm-256color"},
                    FallbackCase{"tmux-direct", "", "xterm-256color"},
                    // A name that only begins like one of them is another terminal.
                    FallbackCase{"footprint", "", "vt100"}, FallbackCase{"riot", "", "vt100"},
                    FallbackCase{"screenx", "", "vt100"},
                    // Unknown names: 24-bit colour is xterm-like, anything else vt100.
                    FallbackCase{"korvalin-unknown", "truecolor", "xterm-256color"},
                    FallbackCase{"korvalin-unknown", "24bit", "xterm-256color"},
                    FallbackCase{"korvalin-unknown", "yes", "vt100"},
                    FallbackCase{"korvalin-unknown", "", "vt100"},
                    // No TERM at all says nothing of the terminal.
                    FallbackCase{"", "truecolor", "vt100"}));

}  // namespace
}  // namespace korvalin
