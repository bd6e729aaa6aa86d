// Standard output when it is not the terminal.
#pragma once

#include "platform/text_sink.h"

namespace korvalin {

class StandardOutput : public TextSink {
  public:
    explicit StandardOutput(int descriptor = 1) : descriptor_(descriptor) {}
    // Writes every byte, waiting while a pipe is full. Throws WriteFailed when the reader has
    // gone or the write fails.
    void write(std::string_view bytes) override;

    struct WriteFailed {
        int errorCode;
    };

  private:
    int descriptor_;
};

}  // namespace korvalin
