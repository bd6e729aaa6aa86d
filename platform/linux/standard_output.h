// Standard output when it is not the terminal.
#pragma once

#include <optional>

#include "platform/text_sink.h"

namespace korvalin {

class StandardOutput : public TextSink {
  public:
    explicit StandardOutput(int descriptor = 1) : descriptor_(descriptor) {}
    // Writes every byte, waiting while a pipe is full. Throws OutputLost when the reader has
    // gone or the write fails.
    void write(std::string_view bytes) override;

    // After the end: one line on standard error saying why output was lost, if it was (a
    // reader that went away ends the program as its signal would, without a word).
    void reportLostOutput() const;

  private:
    int descriptor_;
    std::optional<int> firstFailure_;
};

}  // namespace korvalin
