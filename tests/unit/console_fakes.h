// In-memory keyboard and output for console tests.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/display_memory.h"
#include "platform/keyboard.h"
#include "platform/text_sink.h"

namespace korvalin::fakes {

// Keys leave in the order they were given: type() adds at the back and takeKey() removes from the
// front.
class QueuedKeyboard : public Keyboard {
  public:
    QueuedKeyboard() = default;
    QueuedKeyboard(std::initializer_list<KeyStroke> keys) : keys_(keys) {}
    void type(KeyStroke key) { keys_.push_back(key); }
    bool keyWaiting() override { return !keys_.empty(); }
    // The front of an empty deque is undefined, so a caller has to see keyWaiting() return true
    // before each call.
    KeyStroke takeKey() override {
        const KeyStroke key = keys_.front();
        keys_.pop_front();
        return key;
    }
    std::size_t waiting() const { return keys_.size(); }

  private:
    std::deque<KeyStroke> keys_;
};

class CapturedOutput : public TextSink {
  public:
    // Successive writes run together in text, so a test that wants just the later bytes clears it
    // first.
    void write(std::string_view bytes) override { text += bytes; }
    std::optional<std::string> lossToTell() const override { return std::nullopt; }
    std::string text;
};

// The characters of columns first..last of a row.
inline std::string rowText(const DisplayMemory& screen, int row, int first = 1, int last = 0) {
    // Columns count from 1, so 0 is free to mean the full width of this screen.
    if (last == 0)
        last = screen.columns();
    std::string text;
    for (int column = first; column <= last; ++column) {
        text += static_cast<char>(screen.at(row, column).character);
    }
    return text;
}

}  // namespace korvalin::fakes
