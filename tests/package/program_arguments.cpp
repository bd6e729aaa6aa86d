// Runs the built program with the command lines a user may type and checks what it answers.
// Every run gets a pseudo-terminal as COM1 and no controlling terminal, so a program that
// ignored its arguments could neither reach a real port nor draw on the terminal running
// the tests; the pseudo-terminal also shows whether the port was touched at all.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/usage.h"
#include "platform/linux/host_texts.h"

extern char** environ;

namespace korvalin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        slavePath_ = ptsname(master_);
        // Holding the slave open keeps the line up, as a board would, and gives its settings.
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        tcgetattr(slave_, &initial_);
    }
    ~PseudoTerminal() {
        close(slave_);
        close(master_);
    }
    const std::string& slavePath() const { return slavePath_; }
    bool received() const {
        char byte;
        return read(master_, &byte, 1) == 1;
    }
    bool settingsChanged() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_iflag != initial_.c_iflag || now.c_oflag != initial_.c_oflag ||
               now.c_cflag != initial_.c_cflag || now.c_lflag != initial_.c_lflag;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    termios initial_{};
};

// Runs korvalin with the given arguments, standard input at its end, and waits for it with a
// deadline; a program still running then is killed and reported. Standard output goes to a
// pipe read back, or to the file `outputPath` names.
Outcome runProgram(const std::vector<std::string>& arguments, const std::string& port,
                   const std::string& outputPath = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "KORVALIN_COM1=", 14) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("KORVALIN_COM1=" + port);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {KORVALIN_PROGRAM};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvText) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(outputPath.empty() ? out[1] : open(outputPath.c_str(), O_WRONLY), 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.standardOutput, &outcome.standardError};
    int openPipes = 2;
    while (openPipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "korvalin still running after 10 s";
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --openPipes;
                }
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string standardOutput;
    std::string errorStart;  // what standard error starts with; empty: nothing on it
    std::string outputPath = {};
};

TEST(ProgramArguments, AnswersWithoutTouchingScreenOrPort) {
    const std::vector<ArgumentCase> cases = {
        {{"--help"}, 0, usageText(linuxHostTexts()), ""},
        {{"-h"}, 0, usageText(linuxHostTexts()), ""},
        {{"--version"}, 0, versionText(), ""},
        {{"-V"}, 0, versionText(), ""},
        {{"--port", "/nonexistent/korvalin-port", "--help"}, 0, usageText(linuxHostTexts()), ""},
        {{"--frobnicate"}, 2, "", "korvalin: unknown option '--frobnicate'"},
        {{"--port"}, 2, "", "korvalin: option '--port' needs a value"},
        {{"--help", "now"}, 2, "", "korvalin: unexpected argument 'now'"},
        {{"--settle", "-1"}, 2, "", "korvalin: option '--settle' needs seconds from 0 to 60"},
        {{"--settle=1e3"}, 2, "", "korvalin: option '--settle' needs seconds from 0 to 60"},
        {{"--utc=1"}, 2, "", "korvalin: option '--utc' takes no value"},
        // Quoted as given, but no control character in it reaches the terminal.
        {{"--now\x1b[2J"}, 2, "", "korvalin: unknown option '--now\\033[2J'\n"},
        // An answer nobody can read is no success.
        {{"--help"}, 1, "", "korvalin: cannot write to standard output: ", "/dev/full"},
        {{"--version"}, 1, "", "korvalin: cannot write to standard output: ", "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        PseudoTerminal port;
        const Outcome outcome = runProgram(c.arguments, port.slavePath(), c.outputPath);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        EXPECT_EQ(outcome.standardOutput, c.standardOutput);
        if (c.errorStart.empty()) {
            EXPECT_EQ(outcome.standardError, "");
        } else {
            EXPECT_THAT(outcome.standardError, StartsWith(c.errorStart));
            if (c.exitStatus == 2) {
                // A usage error names the way to the usage.
                EXPECT_THAT(outcome.standardError, HasSubstr("--help"));
            }
        }
        EXPECT_FALSE(port.received()) << "bytes were sent to the port";
        EXPECT_FALSE(port.settingsChanged()) << "the port's line settings were changed";
    }
}

}  // namespace
}  // namespace korvalin
