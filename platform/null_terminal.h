// No terminal at all: the screen operations act on nothing, and no key ever comes.
#pragma once

#include "platform/terminal.h"

namespace korvalin {

class NoKeys final : public Keyboard {
  public:
    bool keyWaiting() override { return false; }
    KeyStroke takeKey() override { return {0, 0}; }
};

class NullTerminal final : public Terminal {
  public:
    TerminalSize size() const override { return {25, 80}; }
    void present(const DisplayMemory&, CursorPosition, bool) override {}
    void redrawAll() override {}
    void suspend(CursorPosition) override {}
    Keyboard& keyboard() override { return keys_; }
    void restore(CursorPosition) override {}

  private:
    NoKeys keys_;
};

}  // namespace korvalin
