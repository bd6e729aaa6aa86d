/*
 * Prints a caller's text to stdout, adding the newline itself and flushing.
 */
#include "line_printer.h"

#include <cstdio>

namespace korvalin::tools {

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace korvalin::tools
