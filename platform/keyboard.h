// Keys as a PC keyboard gives them, and the host's key and standard-input sources.
#pragma once

#include <cstdint>

namespace korvalin {

// A character code, or 0 with the key's scan code for keys without one.
struct KeyStroke {
    std::uint8_t character;
    std::uint8_t scan;

    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The type-ahead buffer of the keyboard. Neither call waits.
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual bool keyWaiting() = 0;
    // Only called when keyWaiting() has said yes.
    virtual KeyStroke takeKey() = 0;
};

// Standard input when it is not the terminal. Never waits.
class ByteInput {
  public:
    enum class Status { byte, noneYet, end };
    struct Result {
        Status status;
        std::uint8_t byte = 0;
    };
    virtual ~ByteInput() = default;
    virtual Result readByte() = 0;
};

}  // namespace korvalin
