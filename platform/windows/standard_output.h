// Standard output on Windows when it is not the console.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/text_sink.h"

namespace korvalin {

class WindowsStandardOutput final : public TextSink {
  public:
    explicit WindowsStandardOutput(HANDLE output) : output_(output) {}
    // Writes every byte, waiting while a pipe is full. Throws OutputLost when the reader has
    // gone or the write fails.
    void write(std::string_view bytes) override;
    // After the end: one line on standard error saying why output was lost, if it was (a
    // reader that went away ends the program without a word).
    void reportLostOutput() const;

  private:
    HANDLE output_;
    std::optional<DWORD> firstFailure_;
};

}  // namespace korvalin
