// The terminal type the screen is drawn for: the one TERM names, else a standard type that
// the terminal follows, or a refusal naming why none will do.
#pragma once

#include <string>

namespace korvalin {

// The terminfo calls the choice makes, gathered so a test can stand in for them.
class TerminfoCalls {
  public:
    virtual ~TerminfoCalls() = default;
    // setupterm: makes the description of `name` the current one for the terminal on
    // `descriptor`. False when it cannot, with `status` as setupterm gives it: 1 for a
    // printing terminal, 0 for a type without an entry or too plain for a screen.
    virtual bool load(const std::string& name, int descriptor, int& status) = 0;
    // Whether the current description has the string capability (tigetstr).
    virtual bool hasString(const char* capability) = 0;
    // del_curterm of the current description.
    virtual void unload() = 0;
    // Whether the terminfo database holds an entry of this name, usable or not: tells a type
    // that is missing from one that is there but too plain for a screen (dumb).
    virtual bool entryExists(const std::string& name) = 0;
};

TerminfoCalls& systemTerminfoCalls();

struct ChosenType {
    std::string name;
    std::string note;  // for standard error after the end; empty when TERM was used
};

// The type a terminal is drawn for when this system has no description of the type it is named
// (TERM), given what it says of its colours (COLORTERM): xterm-256color for the emulators and
// multiplexer types that follow xterm and for any named one that has 24-bit colour, else vt100.
std::string standardTypeFor(const std::string& name, const std::string& colorTerm);

// Leaves the chosen type's description loaded, for the size and the start that follow. `term`
// and `colorTerm` are the environment's, null when unset. Throws TerminalRefused for a type
// that cannot place the cursor or clear the screen, when neither TERM's type nor the standard
// one has a description, and when a descriptor or memory for reading one cannot be had.
ChosenType chooseTerminalType(TerminfoCalls& calls, const char* term, const char* colorTerm,
                              int descriptor);

// TERM as the messages show it: whatever it holds, it cannot act on the terminal.
std::string shownType(const std::string& name);

}  // namespace korvalin
