// The type a terminal is drawn for: TERM's, else the standard type it follows when this
// system has no description of its own, else a refusal.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform/posix/terminal_type.h"
#include "platform/terminal.h"

namespace korvalin {
namespace {

// Checks which terminal type a screen is drawn for, in two steps. The parameterised cases give a
// TERM and a COLORTERM to standardTypeFor and compare the name it falls back to. The table test
// then runs chooseTerminalType against a terminfo database held in memory, so the result does not
// depend on what the machine has installed. Each row there ends either in a chosen type with its
// note or in a TerminalRefused, and the fake's record of what is loaded is checked both ways.
struct FallbackCase {
    std::string term;
    std::string colorTerm;
    std::string drawnFor;

    // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter;
    // without it a failing case would appear as a dump of the struct's bytes.
    friend void PrintTo(const FallbackCase& c, std::ostream* out) {
        *out << "TERM=" << c.term << " COLORTERM=" << c.colorTerm;
    }
};

class TerminalTypeFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(TerminalTypeFallback, DrawsForTheStandardTypeItFollows) {
    EXPECT_EQ(standardTypeFor(GetParam().term, GetParam().colorTerm), GetParam().drawnFor);
}

// A listed name counts alone or with a hyphenated suffix: "foot-extra" goes the way of "foot",
// while "footprint" falls through to vt100. COLORTERM decides for the unknown name only when it is
// "truecolor" or "24bit"; "yes" counts as nothing.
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

// A terminfo database in memory: the types it can load, each with whether it can place the
// cursor and clear the screen, and the entries it holds that do not load.
class FakeTerminfo final : public TerminfoCalls {
  public:
    std::map<std::string, bool> loadable;
    // Names that fail to load although entryExists finds them, which sets them apart from names
    // the database lacks.
    std::set<std::string> unusableEntries;
    int statusOfUnusable = 0;
    // Set by a successful load and emptied by unload, so after a choice it shows which description
    // was left in place.
    std::optional<std::string> loaded;

    // A missing name reports status 0, and so does "dumb" in the table below: the status alone
    // cannot tell the two apart, only entryExists can. A failed load leaves an earlier loaded name
    // as it was.
    bool load(const std::string& name, int, int& status) override {
        errno = 0;
        const auto found = loadable.find(name);
        if (found == loadable.end()) {
            status = unusableEntries.contains(name) ? statusOfUnusable : 0;
            return false;
        }
        loaded = name;
        return true;
    }
    // One flag answers for every capability asked about. The check of loaded comes first because
    // there is no name to look up before a load.
    bool hasString(const char*) override { return loaded && loadable.at(*loaded); }
    void unload() override { loaded.reset(); }
    bool entryExists(const std::string& name) override {
        return loadable.contains(name) || unusableEntries.contains(name);
    }
};

TEST(TerminalTypeChoice, TermsTypeElseTheStandardOneItFollowsElseARefusal) {
    const std::string refused =
        " cannot place the cursor or clear the screen; the screen needs "
        "one that can";
    const struct {
        const char* what;
        const char* term;
        std::map<std::string, bool> loadable;
        std::set<std::string> unusable;
        int statusOfUnusable;
        std::string chosen;  // empty when refused
        // The note that goes with a chosen type, empty when TERM's own is used, or the whole
        // message of the refusal.
        std::string noteOrRefusal;
    } cases[] = {
        {"TERM's own", "xterm", {{"xterm", true}, {"vt100", true}}, {}, 0, "xterm", ""},
        {"no description",
         "foot",
         {{"xterm-256color", true}},
         {},
         0,
         "xterm-256color",
         "korvalin: this system has no description of the terminal \"foot\"; the screen was "
         "drawn for xterm-256color; Debian's ncurses-term package may hold the exact one"},
        {"no TERM",
         nullptr,
         {{"vt100", true}},
         {},
         0,
         "vt100",
         "korvalin: TERM is not set; the screen was drawn for vt100 (no colours, the cursor left "
         "visible)"},
        {"a printing terminal",
         "tty33",
         {{"vt100", true}},
         {"tty33"},
         1,
         "",
         "korvalin: the terminal \"tty33\"" + refused},
        {"a generic type",
         "dumb",
         {{"vt100", true}},
         {"dumb"},
         0,
         "",
         "korvalin: the terminal \"dumb\"" + refused},
        {"loads but cannot place the cursor",
         "glass",
         {{"glass", false}},
         {},
         0,
         "",
         "korvalin: the terminal \"glass\"" + refused},
        {"neither description",
         "foot",
         {},
         {},
         0,
         "",
         "korvalin: this system has no description of the terminal \"foot\" nor of "
         "xterm-256color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each row, so that no loaded description carries over from the row before.
        FakeTerminfo terminfo;
        terminfo.loadable = c.loadable;
        terminfo.unusableEntries = c.unusable;
        terminfo.statusOfUnusable = c.statusOfUnusable;
        // Either outcome can fail a row: a type returned where a refusal was due differs from the
        // empty chosen name, and a refusal where a type was due finds that name not empty.
        try {
            const ChosenType chosen = chooseTerminalType(terminfo, c.term, "", 1);
            EXPECT_EQ(chosen.name, c.chosen);
            EXPECT_EQ(chosen.note, c.noteOrRefusal);
            // An empty optional equals no string, so this also fails when nothing is loaded.
            EXPECT_EQ(terminfo.loaded, c.chosen) << "the chosen type's description is not loaded";
        } catch (const TerminalRefused& refusal) {
            EXPECT_EQ(c.chosen, "") << refusal.message;
            EXPECT_EQ(refusal.message, c.noteOrRefusal);
            EXPECT_FALSE(terminfo.loaded) << "a refused type's description is left loaded";
        }
    }
}

}  // namespace
}  // namespace korvalin
