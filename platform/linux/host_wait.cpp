#include "platform/linux/host_wait.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace korvalin {

namespace {

constexpr int terminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// A resize, or a continue after any stop (SIGSTOP included): the screen is drawn again.
constexpr int redrawSignals[] = {SIGWINCH, SIGCONT};

volatile sig_atomic_t arrivedTermination = 0;
volatile sig_atomic_t arrivedResize = 0;
volatile sig_atomic_t arrivedStop = 0;

void noteTermination(int signal) {
    if (arrivedTermination == 0) {
        arrivedTermination = signal;
    }
}

void noteResize(int) {
    arrivedResize = 1;
}

void noteStop(int signal) {
    arrivedStop = signal;
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

timespec toTimespec(double seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const double whole = std::floor(seconds);
    return timespec{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

}  // namespace

void LinuxHostWait::watchInput(int descriptor) {
    inputDescriptor_ = descriptor;
    inputIsTerminal_ = descriptor >= 0 && isatty(descriptor) == 1;
}

LinuxHostWait::LinuxHostWait() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : terminationSignals) {
        sigaddset(&blocked, signal);
        install(signal, noteTermination);
    }
    for (int signal : stopSignals) {
        sigaddset(&blocked, signal);
        install(signal, noteStop);
    }
    for (int signal : redrawSignals) {
        sigaddset(&blocked, signal);
        install(signal, noteResize);
    }
    install(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &blocked, &startMask_);
    waitMask_ = startMask_;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&blocked, signal) == 1) {
            sigdelset(&waitMask_, signal);
        }
    }
    armClockStepWatch();
}

LinuxHostWait::~LinuxHostWait() {
    if (clockStepDescriptor_ >= 0) {
        close(clockStepDescriptor_);
    }
    sigprocmask(SIG_SETMASK, &startMask_, nullptr);
}

// A timer on the far future that the kernel cancels whenever the host clock is set.
void LinuxHostWait::armClockStepWatch() {
    if (clockStepDescriptor_ < 0) {
        clockStepDescriptor_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (clockStepDescriptor_ < 0) {
            return;
        }
    }
    itimerspec farFuture{};
    farFuture.it_value.tv_sec = INT32_MAX;
    if (timerfd_settime(clockStepDescriptor_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET,
                        &farFuture, nullptr) != 0) {
        // Without the watch a step is still seen at the next whole second.
        close(clockStepDescriptor_);
        clockStepDescriptor_ = -1;
    }
}

HostWait::Wake LinuxHostWait::waitForEvent(double seconds, bool watchInput) {
    if (arrivedTermination != 0) {
        return Wake::termination;
    }
    pollfd watched[2];
    nfds_t count = 0;
    const int clockStepIndex = clockStepDescriptor_ >= 0 ? static_cast<int>(count++) : -1;
    if (clockStepIndex >= 0) {
        watched[clockStepIndex] = pollfd{clockStepDescriptor_, POLLIN, 0};
    }
    const int inputIndex = watchInput && inputDescriptor_ >= 0 ? static_cast<int>(count++) : -1;
    if (inputIndex >= 0) {
        watched[inputIndex] = pollfd{inputDescriptor_, POLLIN, 0};
    }
    const timespec timeout = toTimespec(seconds);
    const int ready = ppoll(watched, count, &timeout, &waitMask_);
    if (arrivedTermination != 0) {
        return Wake::termination;
    }
    if (arrivedStop != 0) {
        stopSignal_ = arrivedStop;
        arrivedStop = 0;
        return Wake::stop;
    }
    if (arrivedResize != 0) {
        arrivedResize = 0;
        return Wake::resize;
    }
    if (ready <= 0) {
        return Wake::timeout;
    }
    if (clockStepIndex >= 0 && watched[clockStepIndex].revents != 0) {
        std::uint64_t expirations = 0;
        if (read(clockStepDescriptor_, &expirations, sizeof expirations) < 0 &&
            errno == ECANCELED) {
            armClockStepWatch();
            return Wake::clockStep;
        }
    }
    if (inputIndex < 0 || watched[inputIndex].revents == 0) {
        return Wake::timeout;
    }
    // A terminal that has hung up would wake every wait at once; end as its SIGHUP would.
    // A pipe's hang-up is its end of input, which the key poll reads.
    if (inputIsTerminal_ && (watched[inputIndex].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        noteTermination(SIGHUP);
        return Wake::termination;
    }
    return Wake::input;
}

// The signal is sent again with its default action, which stops the process; it is held
// until then, so it is the only one that can be delivered.
void LinuxHostWait::stopUntilContinued() {
    const int signal = stopSignal_;
    stopSignal_ = 0;
    if (signal == 0) {
        return;
    }
    install(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    kill(getpid(), signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    install(signal, noteStop);
}

std::optional<TerminationReason> LinuxHostWait::termination() const {
    switch (arrivedTermination) {
        case SIGHUP:
            return TerminationReason::hangUp;
        case SIGINT:
            return TerminationReason::interrupted;
        case SIGQUIT:
            return TerminationReason::quit;
        case SIGTERM:
            return TerminationReason::terminated;
        default:
            return std::nullopt;
    }
}

// As the shell shows a program that a signal ended: 128 + the signal's number.
int terminationExitStatus(TerminationReason reason) {
    switch (reason) {
        case TerminationReason::hangUp:
            return 128 + SIGHUP;
        case TerminationReason::interrupted:
            return 128 + SIGINT;
        case TerminationReason::quit:
            return 128 + SIGQUIT;
        case TerminationReason::terminated:
            break;
        case TerminationReason::outputClosed:
            return 128 + SIGPIPE;
    }
    return 128 + SIGTERM;
}

}  // namespace korvalin
