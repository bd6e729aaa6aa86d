#pragma once

namespace korvalin {

// Whether standard input and output are terminals, as found at start-up.
struct PosixStandardHandles {
    bool inputRedirected;
    bool outputRedirected;
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, before anything else is
// opened, so that no descriptor of the program takes a standard handle's number. A closed
// standard input then reads as an empty redirected input.
void openClosedStandardHandles();

PosixStandardHandles standardHandlesAtStart();

}  // namespace korvalin
