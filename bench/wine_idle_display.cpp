// korvalin.exe idle in its display loop under Wine, in a pseudo-terminal: CPU per wall second
// and wake-ups per second of each Wine process of the run (korvalin.exe, its conhost, the
// wineserver, ...), counted over every thread of each (a Wine process runs threads of its own
// beside the program's), korvalin.exe's threads one by one, all of them together, and bytes
// sent to the terminal. The run is the project's sandbox, so its processes are those of the
// sandbox's mount namespace.
//
// Usage: bench_wine_idle_display [seconds-measured (10)]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "idle_figures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessFigures {
    std::string name;
    std::map<std::string, ThreadCounts> threads;     // by thread id
    std::map<std::string, std::string> threadNames;  // by thread id
};

std::string mountNamespace(const std::string& pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + pid + "/ns/mnt", error).string();
}

std::string programOf(const std::string& pid) {
    std::string program;
    std::ifstream commandLine("/proc/" + pid + "/cmdline");
    std::getline(commandLine, program, '\0');
    return program;
}

std::vector<std::string> processIds() {
    std::vector<std::string> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// The sandbox's mount namespace: the one korvalin.exe runs in. Other runs of Wine on this
// machine have namespaces of their own.
std::string runNamespace() {
    for (const std::string& pid : processIds()) {
        if (programOf(pid) == KORVALIN_WINDOWS_PROGRAM) {
            return mountNamespace(pid);
        }
    }
    return {};
}

// Every process of the sandbox's namespace, each thread counted.
std::map<std::string, ProcessFigures> sandboxFigures(const std::string& space) {
    std::map<std::string, ProcessFigures> figures;
    for (const std::string& pid : processIds()) {
        if (space.empty() || mountNamespace(pid) != space) {
            continue;
        }
        ProcessFigures process;
        process.name = programOf(pid);
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
            const std::string thread = task.path().filename();
            std::ifstream(task.path() / "comm") >> process.threadNames[thread];
            process.threads[thread] = threadCounts(task.path());
        }
        figures[pid] = process;
    }
    return figures;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double measured = argc > 1 ? std::atof(argv[1]) : 10;
    const auto port = openUnreadPort();
    if (!port) {
        return 1;
    }

    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int screen = -1;
    const Clock::time_point started = Clock::now();
    const pid_t pid = forkpty(&screen, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        execl(KORVALIN_WINE_SANDBOX, "wine-sandbox.sh", "--prefix", KORVALIN_WINE_PREFIX, "--com1",
              port->path().c_str(), KORVALIN_WINDOWS_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }

    std::string output;
    double firstFrame = -1;
    char buffer[4096];
    while (firstFrame < 0 && secondsSince(started) < 120) {
        pollfd watched{screen, POLLIN, 0};
        if (poll(&watched, 1, 100) <= 0) {
            continue;
        }
        const ssize_t count = read(screen, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(count));
        if (output.find("Press the spacebar to download to the DS1307") != std::string::npos) {
            firstFrame = secondsSince(started);
        }
    }
    if (firstFrame < 0) {
        std::fprintf(stderr, "no first frame\n");
        kill(pid, SIGTERM);
        return 1;
    }
    // A second for the first frame's last cells, then the idle loop alone.
    const Clock::time_point settle = Clock::now();
    long bytesMeasured = 0;
    bool measuring = false;
    std::string sandbox;
    std::map<std::string, ProcessFigures> atStart;
    Clock::time_point measureFrom;
    while (!measuring || secondsSince(measureFrom) < measured) {
        if (!measuring && secondsSince(settle) >= 1) {
            sandbox = runNamespace();
            atStart = sandboxFigures(sandbox);
            measureFrom = Clock::now();
            measuring = true;
        }
        pollfd watched{screen, POLLIN, 0};
        if (poll(&watched, 1, 20) <= 0) {
            continue;
        }
        const ssize_t count = read(screen, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        if (measuring) {
            bytesMeasured += count;
        }
    }
    const std::map<std::string, ProcessFigures> atEnd = sandboxFigures(sandbox);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    struct Row {
        double cpu = 0;
        double wakeUps = 0;
        std::string name;
        int threads = 0;
        std::vector<Row> ownThreads;  // korvalin.exe's, one by one
    };
    std::vector<Row> rows;
    Row total{0, 0, "all Wine processes of the run", 0, {}};
    for (const auto& [process, end] : atEnd) {
        const auto start = atStart.find(process);
        if (start == atStart.end()) {
            continue;
        }
        Row row{0, 0, end.name, 0, {}};
        const bool ownProcess = end.name.find("korvalin.exe") != std::string::npos;
        for (const auto& [thread, counts] : end.threads) {
            // A thread started during the measurement counts from nothing.
            const auto before = start->second.threads.find(thread);
            const ThreadCounts from =
                before == start->second.threads.end() ? ThreadCounts{} : before->second;
            const Row threadRow{
                (counts.cpuSeconds - from.cpuSeconds) / measured,
                static_cast<double>(counts.voluntarySwitches - from.voluntarySwitches) / measured,
                "thread " + thread + " " + end.threadNames.at(thread),
                1,
                {}};
            row.cpu += threadRow.cpu;
            row.wakeUps += threadRow.wakeUps;
            ++row.threads;
            if (ownProcess) {
                row.ownThreads.push_back(threadRow);
            }
        }
        total.cpu += row.cpu;
        total.wakeUps += row.wakeUps;
        total.threads += row.threads;
        if (row.cpu > 0 || row.wakeUps > 0) {
            rows.push_back(row);
        }
    }
    const auto busiestFirst = [](const Row& a, const Row& b) { return a.wakeUps > b.wakeUps; };
    std::sort(rows.begin(), rows.end(), busiestFirst);
    rows.push_back(total);
    std::printf(
        "korvalin.exe idle under Wine over %.0f s in a 25x80 pseudo-terminal, every thread "
        "counted\n",
        measured);
    std::printf("  start-up to first full frame  %.0f ms (Wine's own start included)\n",
                firstFrame * 1000);
    for (Row& row : rows) {
        // The program's file name, not its folder.
        const std::string program = row.name.substr(row.name.find_last_of("/\\") + 1);
        const std::string name = program + " (" + std::to_string(row.threads) +
                                 (row.threads == 1 ? " thread)" : " threads)");
        std::printf("  %-52.52s cpu s/s %.5f  wake-ups/s %7.2f\n", name.c_str(), row.cpu,
                    row.wakeUps);
        std::sort(row.ownThreads.begin(), row.ownThreads.end(), busiestFirst);
        for (const Row& thread : row.ownThreads) {
            std::printf("      %-48.48s cpu s/s %.5f  wake-ups/s %7.2f\n", thread.name.c_str(),
                        thread.cpu, thread.wakeUps);
        }
    }
    std::printf("  bytes to the terminal per s   %.1f\n",
                static_cast<double>(bytesMeasured) / measured);
    return 0;
}
