// What the two idle benchmarks share: the port nobody reads, and a thread's time on the CPU
// and its wake-ups as /proc counts them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "pseudo_terminal.h"

// A pseudo-terminal of the benchmark's own that nobody reads: korvalin's port, so korvalin never
// falls back to a real serial device. Closed with the benchmark. None, with the cause on standard
// error, when no pseudo-terminal can be had.
inline std::optional<korvalin::tools::PseudoTerminal> openUnreadPort() {
    try {
        return korvalin::tools::PseudoTerminal();
    } catch (const std::runtime_error& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return std::nullopt;
    }
}

struct ThreadCounts {
    double cpuSeconds = 0;
    long voluntarySwitches = 0;  // each one a sleep, so a wake-up after it
};

// The counts of the thread whose /proc/PID/task/TID folder is `task`. The time on the CPU is in
// nanoseconds there: far finer than the clock ticks of /proc/PID/stat.
inline ThreadCounts threadCounts(const std::filesystem::path& task) {
    ThreadCounts counts;
    double onCpuNanoseconds = 0;
    std::ifstream(task / "schedstat") >> onCpuNanoseconds;
    counts.cpuSeconds = onCpuNanoseconds / 1e9;
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            counts.voluntarySwitches = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return counts;
}
