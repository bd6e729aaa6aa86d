// Standard output and standard error as the host writes text to them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin {

class TextOutput {
  public:
    virtual ~TextOutput() = default;
    // Writes the UTF-8 text whole. Says what went wrong, in words, when it could not.
    virtual std::optional<std::string> write(std::string_view text) = 0;
};

// A C stream, for a host whose standard streams take UTF-8 as it is.
class StdioOutput final : public TextOutput {
  public:
    explicit StdioOutput(std::FILE* file) : file_(file) {}
    std::optional<std::string> write(std::string_view text) override;

  private:
    std::FILE* file_;
};

}  // namespace korvalin
