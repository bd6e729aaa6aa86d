// Standard input read without waiting, when it is not the terminal.
#pragma once

#include <array>
#include <cstddef>

#include "platform/keyboard.h"

namespace korvalin {

// Reads a pipe, a file or a device; a pipe with no byte yet gives noneYet.
class PosixStandardInput : public ByteInput {
  public:
    explicit PosixStandardInput(int descriptor = 0) : descriptor_(descriptor) {}
    Result readByte() override;

  private:
    int descriptor_;
    std::array<unsigned char, 512> buffer_{};
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

}  // namespace korvalin
