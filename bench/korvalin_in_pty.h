// The benchmarks' way of starting korvalin: in a pseudo-terminal of 80 by 25, its port named,
// so it never falls back to a real serial device, and with no settle time, so that a space
// is taken as it is typed. KORVALIN_PROGRAM is the built program.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The child's process id; `screen` is the terminal's other side. With `standardOutput`, that
// descriptor is the program's standard output instead of the terminal.
inline pid_t startKorvalinInPty(const std::string& port, int& screen, int standardOutput = -1) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(&screen, nullptr, nullptr, &size);
    if (pid == 0) {
        if (standardOutput >= 0) {
            dup2(standardOutput, STDOUT_FILENO);
            close(standardOutput);
        }
        setenv("KORVALIN_COM1", port.c_str(), 1);
        unsetenv("KORVALIN_COM2");
        setenv("TERM", "xterm-256color", 1);
        execl(KORVALIN_PROGRAM, "korvalin", "--settle", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}
