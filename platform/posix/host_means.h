// What a POSIX host gives the shared POSIX code beyond POSIX itself, for the program's own
// descriptors. The host's composition root hands it in.
#pragma once

#include <string>

namespace korvalin {

struct DescriptorMeans {
    // A path that opens what descriptor `fd` has open anew, with a file description of the
    // program's own, so that not waiting on it changes nothing for the other programs that
    // share the old one.
    std::string (*reopenPath)(int fd);
    // A file for the program alone, written and read through one descriptor; -1, with errno
    // set, when none can be had.
    int (*privateFile)();
};

}  // namespace korvalin
