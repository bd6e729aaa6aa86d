#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/generic_host.h"
#include "posix/host_wait_cases.h"

namespace korvalin {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine's clock may be set at any moment (a time service's step, a virtual machine
// restored), and the wait rightly wakes for it: the waits that must last their whole length
// watch no clock.
class NoClockSteps final : public ClockStepWatch {
  public:
    int descriptor() const override { return -1; }
    bool stepped() override { return false; }
};

WaitMeans watchingNoClock(WaitMeans means) {
    means.clockSteps = std::make_unique<NoClockSteps>();
    return means;
}

// The pauses between bytes rest on this: a wait never ends early by its own clock, whatever
// unit its length is given in.
TEST_P(PosixHostWaitCases, AWaitWithNothingToWakeItLastsItsWholeLength) {
    PosixHostWait wait(watchingNoClock(GetParam()()));
    for (const double seconds : {0.2, 0.05}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(wait.waitForEvent(seconds, false), HostWait::Wake::timeout);
        EXPECT_GE(secondsSince(start), seconds);
    }
    // A port's waits are given in milliseconds: 50 of them, not 50 seconds nor 50 microseconds.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(wait.awaitPort(-1, 0, 50), PortWait::Outcome::timeout);
    EXPECT_GE(secondsSince(start), 0.05);
    EXPECT_LT(secondsSince(start), 0.5);
}

// The host's poll, with the longest it may sleep noted on the way in, in seconds.
struct NotedPoll {
    static inline int (*hostPoll)(pollfd*, nfds_t, const timespec*, const sigset_t*) = nullptr;
    static inline std::vector<timespec> given;
    static int poll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
        if (timeout != nullptr)
            given.push_back(*timeout);
        return hostPoll(fds, count, timeout, mask);
    }
};

double secondsOf(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Output that waits for its reader: a pipe with room for only part of it.
class PipeOutput : public PendingOutput {
  public:
    PipeOutput() {
        EXPECT_EQ(pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0);
        // Full but for one page.
        const std::string block(4096, 'x');
        while (write(ends_[1], block.data(), block.size()) > 0) {
        }
        char back[4096];
        EXPECT_EQ(read(ends_[0], back, sizeof back), 4096);
    }
    ~PipeOutput() override {
        close(ends_[0]);
        close(ends_[1]);
    }
    int waitingOn() override { return waiting.empty() ? -1 : ends_[1]; }
    void passOn() override {
        const ssize_t written = write(ends_[1], waiting.data(), waiting.size());
        if (written > 0)
            waiting.erase(0, static_cast<std::size_t>(written));
        ++passes;
    }
    // Reads what the pipe holds, so the reader takes some.
    std::size_t readAll() {
        char buffer[65536];
        std::size_t total = 0;
        for (ssize_t count; (count = read(ends_[0], buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(count);
        return total;
    }

    std::string waiting;
    int passes = 0;

  private:
    int ends_[2] = {-1, -1};
};

}  // namespace

// What the reader takes is passed on while the program waits for something else, and the wait
// still lasts its whole length.
TEST_P(PosixHostWaitCases, PassesOnOutputAsItsReaderTakesItWhileItWaits) {
    PosixHostWait wait(watchingNoClock(GetParam()()));
    PipeOutput output;
    output.waiting = std::string(6000, 'y');
    wait.passOutput(output);
    output.passOn();
    const std::size_t left = output.waiting.size();
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, 6000u);
    // Nothing read: the output waits, and so does the program.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(wait.waitForEvent(0.05, false), HostWait::Wake::timeout);
    EXPECT_GE(secondsSince(start), 0.05);
    EXPECT_EQ(output.waiting.size(), left);
    // Read: the rest goes while the program waits.
    output.readAll();
    EXPECT_EQ(wait.waitForEvent(0.05, false), HostWait::Wake::timeout);
    EXPECT_TRUE(output.waiting.empty());
    wait.stopPassing(output);
}

// The system is asked to sleep the whole wait, its fraction of a second included: a sleep cut
// short would only wake the program again and again until the deadline, as a busy loop.
TEST_P(PosixHostWaitCases, ThePollIsGivenTheWholeWaitWithItsFractionOfASecond) {
    WaitMeans means = watchingNoClock(GetParam()());
    NotedPoll::hostPoll = means.pollWithMask;
    means.pollWithMask = NotedPoll::poll;
    PosixHostWait wait(std::move(means));
    // A key already waiting, so each wait ends at its first poll.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], " ", 1), 1);
    wait.watchInput(ends[0]);
    const auto expectGiven = [](double seconds) {
        ASSERT_FALSE(NotedPoll::given.empty());
        const timespec& given = NotedPoll::given.front();
        EXPECT_GE(given.tv_nsec, 0);
        EXPECT_LT(given.tv_nsec, 1'000'000'000);
        // Less than asked by the moments the wait itself took; half is room for a loaded machine.
        EXPECT_GT(secondsOf(given), seconds / 2) << seconds;
        EXPECT_LE(secondsOf(given), seconds) << seconds;
        NotedPoll::given.clear();
    };
    for (const double seconds : {0.25, 1.75}) {
        EXPECT_EQ(wait.waitForEvent(seconds, true), HostWait::Wake::input);
        expectGiven(seconds);
    }
    EXPECT_EQ(wait.awaitPort(ends[0], POLLIN, 250), PortWait::Outcome::ready);
    expectGiven(0.25);
    close(ends[0]);
    close(ends[1]);
}

// A signal that asks the program to end, sent while it runs, ends the next wait of the port
// at once with that signal's reason (in a process of its own: the signal stays noted).
TEST_P(PosixHostWaitCases, ASignalToEndEndsAPortsWaitAtOnce) {
    EXPECT_EXIT(
        {
            PosixHostWait wait(GetParam()());
            kill(getpid(), SIGUSR1);
            const Clock::time_point start = Clock::now();
            const bool ended = wait.awaitPort(-1, 0, 10'000) == PortWait::Outcome::ending &&
                               wait.endingReason() == hostSignal(SIGUSR1) &&
                               secondsSince(start) < 5;
            _exit(ended ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// As the shell shows a program a signal ended, the broken pipe's signal for a lost reader.
TEST(PosixExitStatus, EachTerminationEndsWith128AndItsSignal) {
    EXPECT_EQ(signalExitStatus(TerminationReason::hangUp), 129);
    EXPECT_EQ(signalExitStatus(TerminationReason::interrupted), 130);
    EXPECT_EQ(signalExitStatus(TerminationReason::quit), 131);
    EXPECT_EQ(signalExitStatus(TerminationReason::outputClosed), 141);
    EXPECT_EQ(signalExitStatus(TerminationReason::terminated), 143);
    EXPECT_EQ(signalExitStatus(hostSignal(SIGUSR1)), 128 + SIGUSR1);
    EXPECT_EQ(signalExitStatus(hostSignal(SIGPOLL)), 128 + SIGPOLL);
    EXPECT_EQ(signalExitStatus(hostSignal(SIGRTMAX)), 128 + SIGRTMAX);
}

// The generic host takes POSIX's signals alone: not Linux's SIGPWR and SIGSTKFLT, whose
// default action other systems do not share.
TEST(PosixEndingSignals, TheGenericHostTakesPosixsSignalsAndEveryRealTimeOne) {
    const std::vector<int> taken = endingSignals(genericWaitMeans().moreEndingSignals);
    const auto takes = [&](int signal) {
        return std::find(taken.begin(), taken.end(), signal) != taken.end();
    };
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                       SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP, SIGPOLL}) {
        EXPECT_TRUE(takes(signal)) << strsignal(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        EXPECT_TRUE(takes(signal)) << strsignal(signal);
    }
    EXPECT_FALSE(takes(SIGPWR));
    EXPECT_FALSE(takes(SIGSTKFLT));
}

INSTANTIATE_TEST_SUITE_P(Generic, PosixHostWaitCases, testing::Values(genericWaitMeans));

}  // namespace korvalin
