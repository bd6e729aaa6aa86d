// Download pacing as the simulated board sees it, over repeated downloads: the gaps between
// consecutive bytes, and the time from the space bar to the first byte.
//
// Usage: bench_download_pacing [downloads (10)]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "korvalin_in_pty.h"

namespace {

double monotonicNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads from `fd` until `text` has arrived or `seconds` have passed; returns the arrival time.
double readUntil(int fd, std::string& seen, const std::string& text, double seconds) {
    const double giveUp = monotonicNow() + seconds;
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        const double left = giveUp - monotonicNow();
        if (left <= 0)
            return -1;
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            return -1;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    return monotonicNow();
}

struct Board {
    pid_t pid;
    int report;
};

Board startBoard() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        execl(KORVALIN_BOARD_SIM, "korvalin-board-sim", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    return Board{pid, pipeEnds[0]};
}

double quantile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) +
                                           0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    const int downloads = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<double> gaps;
    std::vector<double> spaceToFirstByte;
    for (int run = 0; run < downloads; ++run) {
        Board board = startBoard();
        std::string report;
        if (readUntil(board.report, report, "\n", 5) < 0) {
            std::fprintf(stderr, "the board did not start\n");
            return 1;
        }
        const std::string device = report.substr(7, report.find('\n') - 7);

        int screen = -1;
        const pid_t korvalin = startKorvalinInPty(device, screen);
        std::string shown;
        readUntil(screen, shown, "Press the spacebar", 5);
        const double space = monotonicNow();
        if (write(screen, " ", 1) != 1)
            return 1;
        const double firstByte = readUntil(board.report, report, "byte 1 ", 5);
        readUntil(screen, shown, "Current Time and Date downloaded", 10);
        int status = 0;
        waitpid(korvalin, &status, 0);
        close(screen);
        kill(board.pid, SIGTERM);
        readUntil(board.report, report, "\nend\n", 5);
        waitpid(board.pid, &status, 0);
        close(board.report);

        spaceToFirstByte.push_back((firstByte - space) * 1000);
        for (std::size_t at = report.find(" gap "); at != std::string::npos;
             at = report.find(" gap ", at + 1)) {
            gaps.push_back(std::atof(report.c_str() + at + 5) * 1000);
        }
    }
    std::printf("download pacing over %d downloads, seen from the simulated board\n", downloads);
    std::printf(
        "  gap between bytes        min %.2f  median %.2f  max %.2f ms  (%zu gaps; target "
        "400-410)\n",
        quantile(gaps, 0), quantile(gaps, 0.5), quantile(gaps, 1), gaps.size());
    std::printf("  space bar to first byte  min %.2f  median %.2f  max %.2f ms  (target 400-410)\n",
                quantile(spaceToFirstByte, 0), quantile(spaceToFirstByte, 0.5),
                quantile(spaceToFirstByte, 1));
    return 0;
}
