// The keys read from curses: an Escape that starts an Alt key, an Escape of its own, and a
// terminal that hung up.
#include "platform/posix/curses_keyboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/host_wait.h"

// Only for the key numbers curses gives.
#define NCURSES_NOMACROS
#include <curses.h>

namespace korvalin {
namespace {

constexpr KeyStroke escapeKey{27, 1};

// What wgetch would give, one code a call, then ERR with `errnoAtEnd`.
struct CodesWaiting {
    std::deque<int> codes;
    int errnoAtEnd = 0;

    int operator()() {
        if (codes.empty()) {
            errno = errnoAtEnd;
            return ERR;
        }
        const int code = codes.front();
        codes.pop_front();
        return code;
    }
};

std::vector<KeyStroke> keysFrom(CursesKeyboard& keyboard) {
    std::vector<KeyStroke> keys;
    while (keyboard.keyWaiting())
        keys.push_back(keyboard.takeKey());
    return keys;
}

TEST(CursesKeyboard, EscapeStartsAnAltKeyOnlyBeforeAKeyThePcHasWithAlt) {
    const struct {
        const char* what;
        std::deque<int> codes;
        std::vector<KeyStroke> keys;
    } cases[] = {
        {"Alt+X", {27, 'x'}, {{0, 45}}},
        {"Alt+1", {27, '1'}, {{0, 120}}},
        {"Escape last", {'a', 27}, {{'a', 30}, escapeKey}},
        {"Escape twice", {27, 27}, {escapeKey, escapeKey}},
        {"Escape, space", {27, ' '}, {escapeKey, {' ', 57}}},
        {"Escape, F1", {27, KEY_F(1)}, {escapeKey, {0, 59}}},
        {"Escape, Alt+Q", {27, 27, 'q'}, {escapeKey, {0, 16}}},
    };
    for (const auto& c : cases) {
        CursesKeyboard keyboard(CodesWaiting{c.codes}, KeyMap({}));
        EXPECT_EQ(keysFrom(keyboard), c.keys) << c.what;
    }
}

TEST(CursesKeyboard, AHungUpTerminalEndsTheProgramOnceItsKeysAreTaken) {
    CursesKeyboard keyboard(CodesWaiting{{'a'}, EIO}, KeyMap({}));
    ASSERT_TRUE(keyboard.keyWaiting()) << "the key read before the hang-up is lost";
    EXPECT_EQ(keyboard.takeKey(), (KeyStroke{'a', 30}));
    try {
        keyboard.keyWaiting();
        FAIL() << "a hung-up terminal left every wait woken";
    } catch (const TerminationRequested& ending) {
        EXPECT_EQ(ending.reason, TerminationReason::hangUp);
    }
    CursesKeyboard idle(CodesWaiting{{}, EAGAIN}, KeyMap({}));
    EXPECT_FALSE(idle.keyWaiting());
}

}  // namespace
}  // namespace korvalin
