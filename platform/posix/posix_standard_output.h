// Standard output when it is not the terminal.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/host_means.h"
#include "platform/posix/pending_output.h"
#include "platform/text_sink.h"

namespace korvalin {

// Text is kept until the reader takes it, and passed on while the program waits, so a reader
// that stops reading holds up nothing. A pipe or FIFO is written through a file description of
// the program's own that never waits, so the one the shell shares stays as it was; a socket
// with sends that do not wait; anything else (a file, /dev/null) as it is.
class PosixStandardOutput final : public TextSink, public PendingOutput {
  public:
    explicit PosixStandardOutput(const DescriptorMeans& means, int descriptor = 1)
        : means_(means), descriptor_(descriptor) {}
    ~PosixStandardOutput() override;
    PosixStandardOutput(const PosixStandardOutput&) = delete;
    PosixStandardOutput& operator=(const PosixStandardOutput&) = delete;

    // Finds how the descriptor is written without waiting. Throws TerminalRefused when the
    // descriptors for that cannot be had.
    void prepare();

    // Keeps the bytes and passes on what the reader takes now. Throws OutputLost once the
    // reader has gone or a write has failed.
    void write(std::string_view bytes) override;
    int waitingOn() override;
    void passOn() override;
    // Whether text is still waiting for the reader.
    bool holdsText() const { return !waiting_.empty(); }

    // Why output was lost, if it was (a reader that went away ends the program as its signal
    // would, without a word).
    std::optional<std::string> lossToTell() const override;

  private:
    enum class Kind { plain, ownDescription, socket };
    long writeSome(const char* bytes, std::size_t count) const;

    DescriptorMeans means_;
    int descriptor_;
    int own_ = -1;
    Kind kind_ = Kind::plain;
    std::string waiting_;
    std::optional<int> firstFailure_;
};

}  // namespace korvalin
