// Text at the Windows boundary: the program's own strings are UTF-8, Windows' are UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin {

std::wstring wideFromUtf8(std::string_view text);
// A lone surrogate, which no port name or message holds, becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// wmain's arguments as UTF-8.
std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv);

// The environment variable's value; none when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

}  // namespace korvalin
