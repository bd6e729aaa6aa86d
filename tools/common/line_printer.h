// How the simulated boards report: one line at a time on standard output, each flushed as it
// is written, so that a test reading the pipe sees it at once.
#pragma once

#include <string>

namespace korvalin::tools {

void printLine(const std::string& line);

}  // namespace korvalin::tools
