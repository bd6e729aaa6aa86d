// Standard output when it is not the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalin {

// Thrown by a sink whose output is lost: its reader went away, or a write failed.
struct OutputLost {
    bool readerGone;
};

class TextSink {
  public:
    virtual ~TextSink() = default;
    // Writes the bytes as they are. Throws OutputLost.
    virtual void write(std::string_view bytes) = 0;
    // After the end: why output was lost, in words, when the user is to be told.
    virtual std::optional<std::string> lossToTell() const = 0;
};

}  // namespace korvalin
