// What the two idle benchmarks share: the port nobody reads, and a thread's time on the CPU
// and its wake-ups as /proc counts them.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// A pseudo-terminal of the benchmark's own that nobody reads: korvalin's port, so korvalin never
// falls back to a real serial device. Closed with the benchmark.
struct UnreadPort {
    int master = -1;
    int slave = -1;
    std::string path;

    UnreadPort() = default;
    UnreadPort(const UnreadPort&) = delete;
    UnreadPort& operator=(const UnreadPort&) = delete;
    ~UnreadPort() {
        close(master);
        close(slave);
    }
};

// False, with the cause on standard error, when no pseudo-terminal can be had.
inline bool openUnreadPort(UnreadPort& port) {
    if (openpty(&port.master, &port.slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return false;
    }
    port.path = ttyname(port.slave);
    return true;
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
