// Standard output when it is not the terminal.
#pragma once

#include <string_view>

namespace korvalin {

class TextSink {
  public:
    virtual ~TextSink() = default;
    // Writes the bytes as they are.
    virtual void write(std::string_view bytes) = 0;
};

}  // namespace korvalin
