// Download pacing as the simulated board sees it, over repeated downloads: the gaps between
// consecutive bytes, and the time from the space bar to the first byte. Four runs: a terminal
// that reads, a terminal that has stopped taking output while its window is resized every
// 50 ms, a redirected standard output whose reader has stopped reading, and a terminal that
// reads whose window is made 3000 by 3000 once in the middle of the download, at a moment that
// moves through the pause from one download to the next, so that some resizes come just
// before a byte is due.
//
// Usage: bench_download_pacing [downloads per run (10)]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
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

// Reads what `fd` has for up to `seconds`; false once it has ended.
bool readSome(int fd, std::string& seen, double seconds) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(seconds * 1000) + 1) <= 0)
        return true;
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0)
        return false;
    seen.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Reads from `fd` until `text` has arrived or `seconds` have passed; returns the arrival time,
// or -1. `meanwhile` runs between reads, at least every 50 ms.
template <typename Meanwhile>
double readUntil(int fd, std::string& seen, const std::string& text, double seconds,
                 Meanwhile meanwhile) {
    const double giveUp = monotonicNow() + seconds;
    while (seen.find(text) == std::string::npos) {
        const double left = giveUp - monotonicNow();
        if (left <= 0 || !readSome(fd, seen, std::min(left, 0.05)))
            return -1;
        meanwhile();
    }
    return monotonicNow();
}

double readUntil(int fd, std::string& seen, const std::string& text, double seconds) {
    return readUntil(fd, seen, text, seconds, [] {});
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
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) +
                                           0.5)];
}

enum class Run { readingTerminal, stalledTerminalResized, unreadOutput, hugeResize };

// A pipe for standard output that has only `room` bytes left, as one whose reader read for a
// while and then stopped; the read end is returned in `reader`.
int nearlyFullPipe(int& reader, std::size_t room) {
    int ends[2];
    if (pipe(ends) != 0)
        std::exit(1);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    while (write(ends[1], block.data(), 1) > 0) {
    }
    std::string back(room, '\0');
    if (read(ends[0], back.data(), room) != static_cast<ssize_t>(room))
        std::exit(1);
    fcntl(ends[1], F_SETFL, 0);
    reader = ends[0];
    return ends[1];
}

// The window sizes a user dragging the corner about goes through.
const winsize resizeStorm[] = {{300, 500, 0, 0}, {25, 80, 0, 0}, {120, 200, 0, 0}, {40, 100, 0, 0}};

struct Figures {
    std::vector<double> gaps;
    std::vector<double> spaceToFirstByte;
    int failed = 0;  // downloads the board did not get whole
};

// `moment` (0 to 1) says how far into the pause after the second byte the huge resize comes.
void oneDownload(Run run, double moment, Figures& figures) {
    Board board = startBoard();
    std::string report;
    if (readUntil(board.report, report, "\n", 5) < 0) {
        std::fprintf(stderr, "the board did not start\n");
        std::exit(1);
    }
    const std::string device = report.substr(7, report.find('\n') - 7);

    int outputReader = -1;
    const int output = run == Run::unreadOutput ? nearlyFullPipe(outputReader, 512) : -1;
    int screen = -1;
    const pid_t korvalin = startKorvalinInPty(device, screen, output);
    if (output >= 0)
        close(output);
    std::string shown;
    if (run == Run::unreadOutput) {
        // The texts go to standard output; the screen only shows the blue.
        readUntil(screen, shown, "\x1b[", 5);
        readUntil(screen, shown, "never shown", 0.5);
    } else {
        readUntil(screen, shown, "Press the spacebar", 5);
    }
    int stalled = -1;
    if (run == Run::stalledTerminalResized) {
        stalled = open(ptsname(screen), O_RDWR | O_NOCTTY);
        tcflow(stalled, TCOOFF);
    }
    std::size_t nextSize = 0;
    // The stalled terminal resized every 50 ms; the huge resize's terminal read as it goes.
    const auto duringTheDownload = [&, last = monotonicNow()]() mutable {
        if (run == Run::stalledTerminalResized && monotonicNow() - last >= 0.05) {
            ioctl(screen, TIOCSWINSZ, &resizeStorm[nextSize++ % std::size(resizeStorm)]);
            last = monotonicNow();
        }
        if (run == Run::hugeResize)
            readSome(screen, shown, 0);
    };
    const double space = monotonicNow();
    if (write(screen, " ", 1) != 1)
        std::exit(1);
    const double firstByte = readUntil(board.report, report, "byte 1 ", 5, duringTheDownload);
    if (run == Run::hugeResize &&
        readUntil(board.report, report, "byte 2 ", 5, duringTheDownload) >= 0) {
        const double at = monotonicNow() + 0.3 + 0.1 * moment;
        while (monotonicNow() < at)
            readSome(screen, shown, at - monotonicNow());
        const winsize huge{3000, 3000, 0, 0};
        ioctl(screen, TIOCSWINSZ, &huge);
    }
    const bool whole = readUntil(board.report, report, "byte 6 ", 10, duringTheDownload) >= 0;
    if (stalled >= 0) {
        tcflow(stalled, TCOON);
        close(stalled);
    }
    if (outputReader >= 0) {
        // Read again, so that the program can say its last words and end.
        fcntl(outputReader, F_SETFL, O_NONBLOCK);
        std::string drained;
        readUntil(outputReader, drained, "downloaded", 10, [&] { readSome(screen, shown, 0); });
        close(outputReader);
    }
    readUntil(screen, shown, "never shown", whole ? 2 : 0);
    kill(korvalin, SIGKILL);
    int status = 0;
    waitpid(korvalin, &status, 0);
    close(screen);
    kill(board.pid, SIGTERM);
    readUntil(board.report, report, "\nend\n", 5);
    waitpid(board.pid, &status, 0);
    close(board.report);

    if (!whole || firstByte < 0) {
        ++figures.failed;
        return;
    }
    figures.spaceToFirstByte.push_back((firstByte - space) * 1000);
    for (std::size_t at = report.find(" gap "); at != std::string::npos;
         at = report.find(" gap ", at + 1)) {
        figures.gaps.push_back(std::atof(report.c_str() + at + 5) * 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int downloads = argc > 1 ? std::atoi(argv[1]) : 10;
    const struct {
        Run run;
        const char* title;
    } runs[] = {
        {Run::readingTerminal, "a terminal that reads"},
        {Run::stalledTerminalResized, "a terminal that takes nothing, resized every 50 ms"},
        {Run::unreadOutput, "standard output a pipe that is no longer read"},
        {Run::hugeResize, "a terminal that reads, resized to 3000 by 3000 near a byte"},
    };
    std::printf("download pacing over %d downloads per run, seen from the simulated board\n",
                downloads);
    for (const auto& [run, title] : runs) {
        Figures figures;
        for (int i = 0; i < downloads; ++i)
            oneDownload(run, static_cast<double>(i) / downloads, figures);
        std::printf("  %s\n", title);
        std::printf(
            "    gap between bytes        min %.2f  median %.2f  max %.2f ms  (%zu gaps; target "
            "400-410)\n",
            quantile(figures.gaps, 0), quantile(figures.gaps, 0.5), quantile(figures.gaps, 1),
            figures.gaps.size());
        std::printf(
            "    space bar to first byte  min %.2f  median %.2f  max %.2f ms  (target 400-410)\n",
            quantile(figures.spaceToFirstByte, 0), quantile(figures.spaceToFirstByte, 0.5),
            quantile(figures.spaceToFirstByte, 1));
        std::printf("    downloads not received whole  %d of %d\n", figures.failed, downloads);
    }
    return 0;
}
