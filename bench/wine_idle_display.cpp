// korvalin.exe idle in its display loop under Wine, in a pseudo-terminal: CPU per wall second
// and wake-ups per second of each Wine process of the run (korvalin.exe, its conhost, the
// wineserver, ...) and of all of them, and bytes sent to the terminal. The run is the
// project's sandbox, so its processes are those of the sandbox's mount namespace.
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

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessFigures {
    std::string name;
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
};

std::string mountNamespace(const std::string& pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + pid + "/ns/mnt", error).string();
}

// Every process in a mount namespace other than this program's: the sandbox's.
std::map<std::string, ProcessFigures> sandboxFigures(const std::string& ownNamespace) {
    std::map<std::string, ProcessFigures> figures;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string space = mountNamespace(pid);
        if (space.empty() || space == ownNamespace) {
            continue;
        }
        ProcessFigures process;
        std::ifstream commandLine("/proc/" + pid + "/cmdline");
        std::getline(commandLine, process.name, '\0');
        double onCpuNanoseconds = 0;
        std::ifstream("/proc/" + pid + "/schedstat") >> onCpuNanoseconds;
        process.cpuSeconds = onCpuNanoseconds / 1e9;
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                process.voluntarySwitches = std::stol(line.substr(line.find(':') + 1));
            }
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
    int portMaster = -1;
    int portSlave = -1;
    if (openpty(&portMaster, &portSlave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    const std::string portPath = ttyname(portSlave);
    const std::string ownNamespace = mountNamespace("self");

    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int screen = -1;
    const Clock::time_point started = Clock::now();
    const pid_t pid = forkpty(&screen, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        execl(KORVALIN_WINE_SANDBOX, "wine-sandbox.sh", "--prefix", KORVALIN_WINE_PREFIX, "--com1",
              portPath.c_str(), KORVALIN_WINDOWS_PROGRAM, static_cast<char*>(nullptr));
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
    std::map<std::string, ProcessFigures> atStart;
    Clock::time_point measureFrom;
    while (!measuring || secondsSince(measureFrom) < measured) {
        if (!measuring && secondsSince(settle) >= 1) {
            atStart = sandboxFigures(ownNamespace);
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
    const std::map<std::string, ProcessFigures> atEnd = sandboxFigures(ownNamespace);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    struct Row {
        double cpu;
        double wakeUps;
        std::string name;
    };
    std::vector<Row> rows;
    Row total{0, 0, "all Wine processes of the run"};
    for (const auto& [process, end] : atEnd) {
        const auto start = atStart.find(process);
        if (start == atStart.end()) {
            continue;
        }
        const Row row{
            (end.cpuSeconds - start->second.cpuSeconds) / measured,
            static_cast<double>(end.voluntarySwitches - start->second.voluntarySwitches) / measured,
            end.name};
        total.cpu += row.cpu;
        total.wakeUps += row.wakeUps;
        if (row.cpu > 0 || row.wakeUps > 0) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.cpu > b.cpu; });
    rows.push_back(total);
    std::printf("korvalin.exe idle under Wine over %.0f s in a 25x80 pseudo-terminal\n", measured);
    std::printf("  start-up to first full frame  %.0f ms (Wine's own start included)\n",
                firstFrame * 1000);
    for (const Row& row : rows) {
        std::printf("  %-40.40s cpu s/s %.5f  wake-ups/s %6.2f\n", row.name.c_str(), row.cpu,
                    row.wakeUps);
    }
    std::printf("  bytes to the terminal per s   %.1f\n",
                static_cast<double>(bytesMeasured) / measured);
    close(portMaster);
    close(portSlave);
    return 0;
}
