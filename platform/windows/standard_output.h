// Standard output and standard error on Windows.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/text_output.h"
#include "platform/text_sink.h"

namespace korvalin {

class OutputCalls;

// Text for the user: UTF-16 to a console, which shows every character whatever its code page;
// UTF-8 with CR LF line ends to a file or a pipe. A pipe whose reader has gone ends the program
// there and then with ERROR_NO_DATA (232), whatever the text was: the help, the port list, a
// line after the end.
class WindowsTextOutput final : public TextOutput {
  public:
    WindowsTextOutput(OutputCalls& calls, HANDLE handle) : calls_(calls), handle_(handle) {}
    std::optional<std::string> write(std::string_view text) override;

  private:
    OutputCalls& calls_;
    HANDLE handle_;
};

// Standard output when it is not the console: the program's bytes as they are.
class WindowsStandardOutput final : public TextSink {
  public:
    WindowsStandardOutput(OutputCalls& calls, HANDLE output) : calls_(calls), output_(output) {}
    // Writes every byte, waiting while a pipe is full. Throws OutputLost when the reader has
    // gone or the write fails.
    void write(std::string_view bytes) override;
    // Why output was lost, if it was (a reader that went away ends the program without a word).
    std::optional<std::string> lossToTell() const override;

  private:
    OutputCalls& calls_;
    HANDLE output_;
    std::optional<DWORD> firstFailure_;
};

}  // namespace korvalin
