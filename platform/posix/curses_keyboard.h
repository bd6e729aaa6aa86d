// The keys of a POSIX host's terminal, as curses decodes them, read without waiting.
#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "platform/posix/key_map.h"

namespace korvalin {

// The keys curses has decoded, read until it has no more so that none waits unseen inside
// curses while the caller sleeps on the descriptor. A terminal that can no longer be read
// (EIO: it hung up) ends the program as its hang-up would, rather than waking every wait.
class CursesKeyboard final : public Keyboard {
  public:
    // `nextCode` is curses' wgetch on a window that does not wait: a key's code, else ERR
    // with errno EIO when the terminal hung up.
    CursesKeyboard(std::function<int()> nextCode, KeyMap map)
        : nextCode_(std::move(nextCode)), map_(std::move(map)) {}

    bool keyWaiting() override;
    KeyStroke takeKey() override;

  private:
    void readAvailable();

    std::function<int()> nextCode_;
    KeyMap map_;
    std::deque<KeyStroke> keys_;
};

// The codes curses gives this terminal's extended keys, from its description.
std::vector<ExtendedKeyCode> cursesExtendedKeyCodes();

}  // namespace korvalin
