// The keys read from curses, turned into PC keys as they come.
#include "platform/posix/curses_keyboard.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two would hide our own fields.
#undef columns
#undef lines

#include <cerrno>

#include "platform/host_wait.h"
#include "platform/posix/terminfo_capability.h"

namespace korvalin {

namespace {

constexpr int escape = 27;

}  // namespace

bool CursesKeyboard::keyWaiting() {
    readAvailable();
    return !keys_.empty();
}

// Call only once keyWaiting has returned true: the front of an empty queue is undefined.
KeyStroke CursesKeyboard::takeKey() {
    const KeyStroke key = keys_.front();
    keys_.pop_front();
    return key;
}

// An Escape is held until the next code tells whether it was a key or an Alt prefix. 27 and then a
// code altWith knows queue one Alt key; 27 and then another code queue Escape first and that code
// after it.
void CursesKeyboard::readAvailable() {
    bool afterEscape = false;
    for (;;) {
        errno = 0;
        const int code = nextCode_();
        if (code == ERR)
            break;
        if (afterEscape) {
            afterEscape = false;
            if (const auto alt = map_.altWith(code)) {
                keys_.push_back(*alt);
                continue;
            }
            keys_.push_back(map_.fromCode(escape));
        }
        if (code == escape) {
            afterEscape = true;
        } else {
            keys_.push_back(map_.fromCode(code));
        }
    }
    if (afterEscape)
        keys_.push_back(map_.fromCode(escape));
    // Keys read before the hang-up are handed out first; only a call that finds the queue empty
    // throws.
    if (errno == EIO && keys_.empty())
        throw TerminationRequested{TerminationReason::hangUp};
}

std::vector<ExtendedKeyCode> cursesExtendedKeyCodes() {
    std::vector<ExtendedKeyCode> codes;
    for (const ExtendedKeyName& key : extendedKeyNames()) {
        char* sequence = tigetstr(key.name);
        if (!isCapability(sequence))
            continue;
        // Curses answers 0 for a sequence bound to no key and -1 for one that conflicts with
        // longer bound ones.
        const int code = key_defined(sequence);
        if (code > 0)
            codes.push_back({code, key.scan});
    }
    return codes;
}

}  // namespace korvalin
