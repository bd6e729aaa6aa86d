// Files korvalin only reads (UUCP lock files, sysfs attributes, /proc), and the numbers in
// them. Anyone may leave something else under such a name: a FIFO, a device, a link to one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin {

// At most the first `limit` bytes of the regular file at `path`; nothing when it is anything
// else (a FIFO, a device, a symbolic link, a folder) or cannot be opened or read. Never waits.
std::optional<std::string> readDataFile(const std::string& path, std::size_t limit);

// The number that `text` starts with, after blanks, in `base`; nothing when there is none or
// it does not fit.
std::optional<unsigned long long> numberIn(std::string_view text, int base = 10);

}  // namespace korvalin
