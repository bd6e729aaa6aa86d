/*
 * Gathers everything the program waits for into one poll. The constructor takes over the signals
 * and keeps them blocked; they are let in while the poll runs, and their handlers only set flags
 * that the code reads afterwards. waitUntil is the core: waitForEvent, awaitPort and
 * passRemainingOutput each call it with a different Watch and translate or ignore what it found. A
 * stop takes two steps: waitForEvent reports it, then stopUntilContinued carries it out. The flags
 * belong to the process, not to one object, and giveSignalsBack undoes the takeover once.
 */
#include "platform/posix/posix_host_wait.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/posix/job_control.h"

namespace korvalin {

namespace {

// POSIX's signals whose default action ends the program and that the wait takes.
constexpr int posixEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP,
#ifdef SIGPOLL
    SIGPOLL,  // Linux's SIGIO
#endif
};
constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Set by the handlers and, for a hang-up, by direct calls to noteTermination. Nothing here sets it
// back to 0, so once the program is asked to end, every later wait returns at once.
volatile sig_atomic_t arrivedTermination = 0;
volatile sig_atomic_t arrivedResize = 0;
volatile sig_atomic_t arrivedContinue = 0;  // after any stop, SIGSTOP's included
volatile sig_atomic_t arrivedStop = 0;

void noteTermination(int signal) {
    // The first ending signal decides the reason: SIGINT followed by SIGTERM stays SIGINT.
    if (arrivedTermination == 0) {
        arrivedTermination = signal;
    }
}

void noteResize(int) {
    arrivedResize = 1;
}

void noteContinue(int) {
    arrivedContinue = 1;
}

void noteStop(int signal) {
    arrivedStop = signal;
}

// Returns the action that was in force before, which the constructor keeps so that giveSignalsBack
// can restore it.
struct sigaction install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction found {};
    sigaction(signal, &action, &found);
    return found;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

timespec toTimespec(double seconds) {
    // A deadline already past gives a negative span, which the poll would refuse as invalid; zero
    // makes it look once without waiting. Otherwise 2.25 becomes 2 s and 250'000'000 ns.
    if (seconds < 0) {
        seconds = 0;
    }
    const double whole = std::floor(seconds);
    return timespec{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

}  // namespace

void PosixHostWait::watchInput(int descriptor) {
    inputDescriptor_ = descriptor;
    inputIsTerminal_ = descriptor >= 0 && isatty(descriptor) == 1;
}

std::vector<int> endingSignals(std::span<const int> more) {
    std::vector<int> signals(std::begin(posixEndingSignals), std::end(posixEndingSignals));
    signals.insert(signals.end(), more.begin(), more.end());
#ifdef SIGRTMIN
    // The real-time signals also end a program by default. Their bounds may be known only at run
    // time, so they cannot stand in the constant table.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
#endif
    // Each signal must appear once. Taken twice, its second saved action would be our own handler,
    // and giveSignalsBack, restoring in order, would leave that handler installed.
    std::sort(signals.begin(), signals.end());
    signals.erase(std::unique(signals.begin(), signals.end()), signals.end());
    return signals;
}

PosixHostWait::PosixHostWait(WaitMeans means)
    : means_(std::move(means)), endingSignals_(endingSignals(means_.moreEndingSignals)) {
    sigset_t blocked;
    sigemptyset(&blocked);
    const auto take = [&](int signal, void (*handler)(int)) {
        sigaddset(&blocked, signal);
        foundActions_.emplace_back(signal, install(signal, handler));
    };
    for (int signal : endingSignals_) {
        take(signal, noteTermination);
    }
    for (int signal : stopSignals) {
        take(signal, noteStop);
    }
    take(SIGWINCH, noteResize);
    take(SIGCONT, noteContinue);
    // With SIGPIPE ignored, writing to a closed reader fails with EPIPE and does not end the
    // program. It is saved for restoring but not added to the blocked set.
    foundActions_.emplace_back(SIGPIPE, install(SIGPIPE, SIG_IGN));
    sigprocmask(SIG_BLOCK, &blocked, &startMask_);
    // The mask during the poll is the one the program started with, less every signal taken here,
    // so these get through even if the parent process had them blocked.
    waitMask_ = startMask_;
    for (const auto& [signal, action] : foundActions_) {
        if (sigismember(&blocked, signal) == 1) {
            sigdelset(&waitMask_, signal);
        }
    }
}

PosixHostWait::~PosixHostWait() {
    giveSignalsBack();
}

void PosixHostWait::giveSignalsBack() {
    if (signalsGivenBack_) {
        return;
    }
    signalsGivenBack_ = true;
    // Actions go back before the mask: a signal still held is delivered as soon as it is
    // unblocked, and must then meet its original action, not our handler.
    for (const auto& [signal, action] : foundActions_) {
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_SETMASK, &startMask_, nullptr);
}

void PosixHostWait::passOutput(PendingOutput& output) {
    // Only the address is kept, so the output must stay alive until stopPassing removes it.
    outputs_.push_back(&output);
}

void PosixHostWait::stopPassing(PendingOutput& output) {
    std::erase(outputs_, &output);
}

PosixHostWait::Found PosixHostWait::waitUntil(double deadline, const Watch& watch) {
    constexpr std::size_t most = 8;
    for (;;) {
        // The signals are blocked here, so one that arrives after this check stays pending until
        // the poll lets it in and is interrupted. A wait without watch.screen leaves stop, resize
        // and continue flagged for a later one that has it.
        if (arrivedTermination != 0 ||
            (watch.screen && (arrivedStop != 0 || arrivedResize != 0 || arrivedContinue != 0))) {
            return Found::signal;
        }
        pollfd watched[most];
        nfds_t count = 0;
        // Gives the entry's index in `watched`; -1 in the variables below means that source is not
        // watched this round.
        const auto add = [&](int fd, short events) {
            watched[count] = pollfd{fd, events, 0};
            return static_cast<int>(count++);
        };
        const int clockStepDescriptor = watch.screen ? means_.clockSteps->descriptor() : -1;
        const int clockStep = clockStepDescriptor >= 0 ? add(clockStepDescriptor, POLLIN) : -1;
        const int input = watch.input && inputDescriptor_ >= 0 ? add(inputDescriptor_, POLLIN) : -1;
        const int port = watch.port >= 0 ? add(watch.port, watch.portEvents) : -1;
        const std::size_t firstOutput = count;
        std::array<PendingOutput*, most> passing{};
        std::size_t passingCount = 0;
        for (PendingOutput* output : outputs_) {
            const int fd = output->waitingOn();
            // The outputs share the eight entries with the sources above; one that finds no room
            // is left out of this round.
            if (fd >= 0 && count < most) {
                add(fd, POLLOUT);
                passing[passingCount++] = output;
            }
        }
        // Worked out anew each round, so interruptions and passed output do not lengthen the wait.
        const timespec timeout = toTimespec(deadline - monotonicSeconds());
        const int ready = means_.pollWithMask(watched, count, &timeout, &waitMask_);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;  // a signal: the top of the loop says whether it is the caller's
            }
            return Found::deadline;
        }
        // Outputs are served before any return below, and serving them does not itself end the
        // wait. Entry firstOutput + i belongs to passing[i], as both were filled together.
        for (std::size_t i = 0; i < passingCount; ++i) {
            if (watched[firstOutput + i].revents != 0) {
                passing[i]->passOn();
            }
        }
        if (clockStep >= 0 && watched[clockStep].revents != 0 && means_.clockSteps->stepped()) {
            return Found::clockStep;
        }
        if (port >= 0 && watched[port].revents != 0) {
            return Found::port;
        }
        if (input >= 0 && watched[input].revents != 0) {
            // Kept for waitForEvent, which tells a hang-up from ordinary input by these bits.
            inputEvents_ = watched[input].revents;
            return Found::input;
        }
        if (monotonicSeconds() >= deadline) {
            // A watch without a descriptor looks once a frame.
            const bool looked = watch.screen && clockStepDescriptor < 0;
            return looked && means_.clockSteps->stepped() ? Found::clockStep : Found::deadline;
        }
    }
}

HostWait::Wake PosixHostWait::reportSignal() {
    if (arrivedTermination != 0) {
        return Wake::termination;
    }
    if (arrivedStop != 0) {
        // The flag is cleared so the stop is reported once; the number is kept for
        // stopUntilContinued, which the caller has to call for the stop to happen.
        stopSignal_ = arrivedStop;
        arrivedStop = 0;
        return Wake::stop;
    }
    if (arrivedContinue != 0) {
        arrivedContinue = 0;
        // A continue is itself reported as a resize, so a resize noted by now needs no wake of its
        // own.
        arrivedResize = 0;
        // Continued after SIGSTOP, perhaps in the background: the terminal is not the
        // program's there.
        stopInTheBackgroundUntilForeground();
        // Each stop in the call above ends with another continue, which would otherwise cause one
        // more wake.
        arrivedContinue = 0;
        return arrivedTermination != 0 ? Wake::termination : Wake::resize;
    }
    arrivedResize = 0;
    return Wake::resize;
}

HostWait::Wake PosixHostWait::waitForEvent(double seconds, bool watchInput) {
    Watch watch;
    watch.screen = true;
    watch.input = watchInput;
    switch (waitUntil(monotonicSeconds() + seconds, watch)) {
        case Found::signal:
            return reportSignal();
        case Found::clockStep:
            return Wake::clockStep;
        case Found::input:
            // A terminal that has hung up would wake every wait at once; end as its SIGHUP
            // would. A pipe's hang-up is its end of input, which the key poll reads.
            if (inputIsTerminal_ && (inputEvents_ & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Noted as if the signal had arrived, so endingReason gives hangUp and later waits
                // end too.
                noteTermination(SIGHUP);
                return Wake::termination;
            }
            return Wake::input;
        case Found::port:
        case Found::deadline:
            break;
    }
    return Wake::timeout;
}

PortWait::Outcome PosixHostWait::awaitPort(int fd, short events, int timeoutMs) {
    Watch watch;
    watch.port = fd;
    watch.portEvents = events;
    switch (waitUntil(monotonicSeconds() + timeoutMs / 1000.0, watch)) {
        case Found::signal:
            return Outcome::ending;
        case Found::port:
            return Outcome::ready;
        default:
            return Outcome::timeout;
    }
}

long long PosixHostWait::monotonicMs() {
    return static_cast<long long>(std::floor(monotonicSeconds() * 1000));
}

// Falls back to `terminated` when no ending signal has been noted.
TerminationReason PosixHostWait::endingReason() const {
    return termination().value_or(TerminationReason::terminated);
}

void PosixHostWait::passRemainingOutput() {
    constexpr double slice = 60;
    const auto waiting = [&] {
        return std::any_of(outputs_.begin(), outputs_.end(),
                           [](PendingOutput* output) { return output->waitingOn() >= 0; });
    };
    // waitUntil does the passing on; the slice only bounds each round, and the loop goes on until
    // no output is waiting. An ending signal breaks it off even with output left.
    while (waiting() && arrivedTermination == 0) {
        waitUntil(monotonicSeconds() + slice, Watch{});
    }
}

// The signal is sent again with its default action, which stops the process; it is held
// until then, so it is the only one that can be delivered.
bool PosixHostWait::stopWith(int signal) {
    install(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Still blocked, the signal only becomes pending; unblocking it on the next line is where the
    // process stops, and where it resumes when continued.
    kill(getpid(), signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    install(signal, noteStop);
    // The continue that ended the stop waits, held, for the next wait.
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGCONT) == 1;
}

void PosixHostWait::letPendingSignalsIn() {
    // A poll of nothing with no timeout: its one effect is to swap in the wait mask for a moment,
    // so that held signals reach their handlers.
    const timespec noWait{};
    means_.pollWithMask(nullptr, 0, &noWait, &waitMask_);
}

void PosixHostWait::stopInTheBackgroundUntilForeground() {
    while (terminal_ >= 0 && arrivedTermination == 0 && !inTheForeground(terminal_)) {
        // No continue pending means the process never really stopped, as when the system discards
        // the stop for an orphaned process group. Trying again would spin, so it ends as on a
        // hang-up.
        if (!stopWith(SIGTTOU)) {
            noteTermination(SIGHUP);
            return;
        }
        // A shell ends a stopped job with a termination and then a continue: it is seen here
        // before the program would stop again.
        letPendingSignalsIn();
    }
}

void PosixHostWait::stopWhileInTheBackground() {
    // Flags an ending signal that is already held, so the program ends without stopping first.
    letPendingSignalsIn();
    stopInTheBackgroundUntilForeground();
    if (arrivedTermination != 0) {
        throw TerminationRequested{endingReason()};
    }
}

void PosixHostWait::stopUntilContinued() {
    const int signal = stopSignal_;
    // Cleared first, so a second call without a newly reported stop does nothing.
    stopSignal_ = 0;
    if (signal == 0) {
        return;
    }
    stopWith(signal);
    // The job may have been continued in the background, where it has to stop again until its
    // group has the terminal.
    stopInTheBackgroundUntilForeground();
}

std::optional<TerminationReason> PosixHostWait::termination() const {
    switch (arrivedTermination) {
        case 0:
            return std::nullopt;
        case SIGHUP:
            return TerminationReason::hangUp;
        case SIGINT:
            return TerminationReason::interrupted;
        case SIGQUIT:
            return TerminationReason::quit;
        case SIGTERM:
            return TerminationReason::terminated;
        default:
            return hostSignal(arrivedTermination);
    }
}

int signalExitStatus(TerminationReason reason) {
    switch (reason) {
        case TerminationReason::hangUp:
            return 128 + SIGHUP;
        case TerminationReason::interrupted:
            return 128 + SIGINT;
        case TerminationReason::quit:
            return 128 + SIGQUIT;
        case TerminationReason::terminated:
            return 128 + SIGTERM;
        case TerminationReason::outputClosed:
            return 128 + SIGPIPE;
        case TerminationReason::otherSignal:
            break;
    }
    // Other signals are carried as their distance from otherSignal: 10 above it gives status 138.
    // A bare otherSignal has no number and counts as SIGTERM, 143.
    const int number = static_cast<int>(reason) - static_cast<int>(TerminationReason::otherSignal);
    return number > 0 ? 128 + number : 128 + SIGTERM;
}

}  // namespace korvalin
