// The choice of terminal type, made through the terminfo calls it is handed.
#include "platform/posix/terminal_type.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two would hide our own fields.
#undef columns
#undef lines
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/outside_text.h"
#include "platform/posix/resources.h"
#include "platform/posix/terminfo_capability.h"
#include "platform/terminal.h"

namespace korvalin {

namespace {

// Looks for a compiled entry as a readable file in a terminfo directory tree, without opening or
// parsing it, so a true result says nothing about whether the entry is usable. Folders are tried
// in order: TERMINFO, the home folder's .terminfo, TERMINFO_DIRS, then the standard ones.
bool terminfoEntryExists(const std::string& name) {
    // The name becomes the last part of a path, so one with a slash could lead outside the folder;
    // an empty one would also leave name[0] below with no letter to give.
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::vector<std::string> folders;
    if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
        folders.emplace_back(own);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.terminfo");
    const std::vector<std::string> standard = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo"};
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
        std::string rest = list;
        // Each turn cuts one folder off the front, and what follows the last colon is added after
        // the loop: "/a::/b" gives "/a", "" and "/b". The empty one is skipped in the search,
        // which reaches the standard folders anyway.
        for (std::size_t colon; (colon = rest.find(':')) != std::string::npos;) {
            folders.push_back(rest.substr(0, colon));
            rest.erase(0, colon + 1);
        }
        folders.push_back(rest);
    }
    folders.insert(folders.end(), standard.begin(), standard.end());
    char hex[3];
    // Without the cast, a byte above 0x7f would be sign-extended where char is signed, print as
    // eight digits and be cut to "ff" by the three-character buffer.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        // Entries are filed under their first letter or under its hexadecimal code, depending on
        // the system: "dumb" is sought as d/dumb and then 64/dumb.
        for (const std::string& first : {std::string(1, name[0]), std::string(hex)}) {
            if (access((folder + "/" + first + "/" + name).c_str(), R_OK) == 0)
                return true;
        }
    }
    return false;
}

class SystemTerminfoCalls final : public TerminfoCalls {
  public:
    bool load(const std::string& name, int descriptor, int& status) override {
        // Passing a status pointer makes setupterm return on failure; with a null one it would
        // print a message and exit the program.
        return setupterm(name.c_str(), descriptor, &status) == OK;
    }
    bool hasString(const char* capability) override { return isCapability(tigetstr(capability)); }
    void unload() override { del_curterm(cur_term); }
    bool entryExists(const std::string& name) override { return terminfoEntryExists(name); }
};

std::string refusedType(const std::string& name) {
    return "korvalin: the terminal " + shownType(name) +
           " cannot place the cursor or clear the screen; the screen needs one that can";
}

}  // namespace

TerminfoCalls& systemTerminfoCalls() {
    // Holds no state of its own: the loaded description is ncurses's global cur_term, so a later
    // load replaces what hasString and unload act on.
    static SystemTerminfoCalls calls;
    return calls;
}

std::string standardTypeFor(const std::string& name, const std::string& colorTerm) {
    // Common emulators that follow xterm under names of their own, with their variants
    // (alacritty-direct, foot-extra); screen's and tmux's variant types follow it too.
    static constexpr std::string_view followXterm[] = {"alacritty", "foot",  "wezterm", "ghostty",
                                                       "contour",   "kitty", "rio"};
    const bool named = std::any_of(std::begin(followXterm), std::end(followXterm), [&](auto type) {
        // The dash keeps unrelated longer names out: "foot" and "foot-extra" match, "footer" does
        // not.
        return name == type || name.starts_with(std::string(type) + "-");
    });
    // A terminal that says it has 24-bit colour is an xterm-like one, whatever its name.
    const bool trueColour = !name.empty() && (colorTerm == "truecolor" || colorTerm == "24bit");
    // Plain "screen" or "tmux" does not match here and gets vt100 unless COLORTERM reports 24-bit
    // colour.
    if (named || trueColour || name.starts_with("xterm") || name.starts_with("screen-") ||
        name.starts_with("tmux-"))
        return "xterm-256color";
    return "vt100";
}

std::string shownType(const std::string& name) {
    // Appended, not prefixed: GCC 12 at -O3 warns (-Wrestrict) on "..." + std::string&&.
    std::string shown = "\"";
    shown += escapedControls(name);
    shown += '"';
    return shown;
}

// Tries TERM's own type first and falls back to a standard one only when that has no entry;
// whichever loads must then pass the same capability check.
ChosenType chooseTerminalType(TerminfoCalls& calls, const char* term, const char* colorTerm,
                              int descriptor) {
    const std::string named = term != nullptr ? term : "";
    ChosenType chosen{named, {}};
    int status = 0;
    if (named.empty() || !calls.load(named, descriptor, status)) {
        // A description that could not be read for want of a descriptor is no missing one.
        if (!named.empty())
            refuseForWantOfResources();
        if (!named.empty() && status == 1)
            throw TerminalRefused{refusedType(named)};  // a printing terminal
        // Status 0 alone cannot tell a missing entry from a generic one, so the database is
        // searched: a generic type is refused, while a missing one goes on to the fallback.
        if (!named.empty() && status == 0 && calls.entryExists(named))
            throw TerminalRefused{refusedType(named)};  // a generic type such as dumb
        // A null COLORTERM must become an empty string first, since a std::string cannot be built
        // from null.
        chosen.name = standardTypeFor(named, colorTerm != nullptr ? colorTerm : "");
        const std::string drawnFor =
            "; the screen was drawn for " + chosen.name +
            (chosen.name == "vt100" ? " (no colours, the cursor left visible)" : "");
        chosen.note = named.empty() ? "korvalin: TERM is not set" + drawnFor
                                    : "korvalin: this system has no description of the terminal " +
                                          shownType(named) + drawnFor +
                                          "; Debian's ncurses-term package may hold the exact one";
        if (!calls.load(chosen.name, descriptor, status)) {
            refuseForWantOfResources();
            throw TerminalRefused{"korvalin: this system has no description of the terminal " +
                                  shownType(named) + " nor of " + chosen.name};
        }
    }
    if (!calls.hasString("cup") || !calls.hasString("clear")) {
        // The refused description is released before throwing; on the normal return it stays
        // loaded for the caller.
        calls.unload();
        throw TerminalRefused{refusedType(chosen.name)};
    }
    return chosen;
}

}  // namespace korvalin
