// korvalin idle in its display loop, in a pseudo-terminal: CPU per wall second, wake-ups of
// the main thread and of all its threads together, bytes sent to the terminal, the lag from a whole
// second of the host clock to the new seconds digit, start-up to the first full frame, and resident
// memory over a minute.
//
// Usage: bench_idle_display [seconds-measured (10)] [seconds-until-last-memory-reading (60)]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "idle_figures.h"
#include "korvalin_in_pty.h"

namespace {

// Seconds as a double with the nanoseconds as the fraction. The caller picks the clock:
// CLOCK_MONOTONIC for durations, which a change of the host's time can't disturb, and
// CLOCK_REALTIME where the position within a wall second matters.
double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One snapshot of counters that run from the start of each thread. A rate therefore needs two
// snapshots, while residentKiB is a level and is read as it stands.
struct ProcessFigures {
    double cpuSeconds = 0;
    long mainThreadSwitches = 0;  // voluntary: the thread went to sleep and was woken again
    long allThreadsSwitches = 0;  // the same, summed over every thread the process has
    long residentKiB = 0;
};

// On Linux the main thread's id equals the process id, so task/PID is its folder. The sums cover
// the threads alive at the moment of reading.
ProcessFigures readFigures(pid_t pid) {
    ProcessFigures figures;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    figures.mainThreadSwitches =
        threadCounts(process / "task" / std::to_string(pid)).voluntarySwitches;
    // With an error code, a task folder that can't be opened yields an empty loop instead of an
    // exception, and the sums stay 0.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        const ThreadCounts counts = threadCounts(task.path());
        figures.allThreadsSwitches += counts.voluntarySwitches;
        figures.cpuSeconds += counts.cpuSeconds;
    }
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the blanks after the colon and stops at the unit: "VmRSS:   5120 kB"
            // gives 5120.
            figures.residentKiB = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return figures;
}

// Takes its own copy, so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest rank. With 10 values, 0.5 gives 4.5 + 0.5 =
    // 5, the sixth smallest, and 0.99 gives 8.91 + 0.5 = 9.41, so index 9, the largest.
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const double measured = argc > 1 ? std::atof(argv[1]) : 10;
    const double lastMemoryReading = argc > 2 ? std::atof(argv[2]) : 60;

    const auto port = openUnreadPort();
    if (!port) {
        return 1;
    }

    int screen = -1;
    // Taken before the fork, so the start-up figure includes creating the process and loading the
    // program.
    const double started = now(CLOCK_MONOTONIC);
    const pid_t pid = startKorvalinInPty(port->path(), screen);

    std::string output;
    // Both times are seconds since `started`; -1 means not reached yet.
    double firstFrame = -1;
    double measureFrom = -1;
    long bytesMeasured = 0;
    std::vector<double> lags;
    ProcessFigures atMeasureStart;
    ProcessFigures atMeasureEnd;
    bool measureDone = false;
    long residentAfterOneSecond = 0;
    long residentAtEnd = 0;
    char buffer[4096];
    for (;;) {
        const double elapsed = now(CLOCK_MONOTONIC) - started;
        // Zero doubles as "not read yet", which keeps this to one reading.
        if (residentAfterOneSecond == 0 && firstFrame >= 0 && elapsed >= firstFrame + 1) {
            residentAfterOneSecond = readFigures(pid).residentKiB;
        }
        // The second after the first frame keeps start-up work out of the measured span.
        if (measureFrom < 0 && firstFrame >= 0 && elapsed >= firstFrame + 1) {
            measureFrom = elapsed;
            atMeasureStart = readFigures(pid);
        }
        if (measureFrom >= 0 && !measureDone && elapsed >= measureFrom + measured) {
            atMeasureEnd = readFigures(pid);
            measureDone = true;
        }
        // The later of the two ends wins: 10 and 60 stop at 60 s, while 90 and 60 with a first
        // frame at 0.01 s stop at 91.01 s.
        if (elapsed >= std::max(lastMemoryReading, measured + firstFrame + 1)) {
            residentAtEnd = readFigures(pid).residentKiB;
            break;
        }
        pollfd watched{screen, POLLIN, 0};
        // The 20 ms limit brings the loop back to the time checks above even when the terminal is
        // silent.
        if (poll(&watched, 1, 20) <= 0)
            continue;
        const ssize_t count = read(screen, buffer, sizeof buffer);
        if (count <= 0)
            break;
        const double arrival = now(CLOCK_MONOTONIC) - started;
        const double wallArrival = now(CLOCK_REALTIME);
        if (firstFrame < 0) {
            // Output accumulates because one read may end in the middle of the awaited text.
            output.append(buffer, static_cast<std::size_t>(count));
            if (output.find("Press the spacebar to download to the DS1307") != std::string::npos) {
                firstFrame = arrival;
            }
            continue;
        }
        if (measureFrom >= 0 && !measureDone) {
            // The fraction of the wall second, in milliseconds: an arrival at 1000.0032 s is a lag
            // of 3.2 ms.
            bytesMeasured += count;
            // Each redraw follows a whole second of the host clock.
            lags.push_back((wallArrival - static_cast<double>(static_cast<long>(wallArrival))) *
                           1000);
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so the benchmark doesn't exit before korvalin has ended.
    waitpid(pid, &status, 0);

    const double cpu = atMeasureEnd.cpuSeconds - atMeasureStart.cpuSeconds;
    std::printf("idle display over %.0f s in a 25x80 pseudo-terminal\n", measured);
    std::printf("  cpu seconds per wall second   %.5f   (target <= 0.005)\n", cpu / measured);
    // The member pointer selects the counter: 11 more switches over 10 s print as 1.10.
    const auto perSecond = [&](long ProcessFigures::*switches) {
        return static_cast<double>(atMeasureEnd.*switches - atMeasureStart.*switches) / measured;
    };
    std::printf("  wake-ups per second, main     %.2f\n",
                perSecond(&ProcessFigures::mainThreadSwitches));
    std::printf("  wake-ups per second, threads  %.2f   (all threads; target <= 1.1)\n",
                perSecond(&ProcessFigures::allThreadsSwitches));
    std::printf("  bytes to the terminal per s   %.1f   (target <= 100)\n",
                static_cast<double>(bytesMeasured) / measured);
    std::printf("  second-to-digit lag p50       %.2f ms\n", percentile(lags, 0.5));
    std::printf("  second-to-digit lag p99       %.2f ms (target <= 5)\n", percentile(lags, 0.99));
    std::printf("  start-up to first full frame  %.1f ms (target <= 20)\n", firstFrame * 1000);
    std::printf("  resident memory after 1 s     %ld KiB\n", residentAfterOneSecond);
    std::printf("  resident memory after %.0f s    %ld KiB (target: no growth, <= 8192)\n",
                lastMemoryReading, residentAtEnd);
    return 0;
}
