#include "platform/linux/linux_host_means.h"

#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace korvalin {
namespace {

// A timer on the far future that the kernel cancels whenever the host clock is set.
class CancelledTimer final : public ClockStepWatch {
  public:
    CancelledTimer() { arm(); }
    ~CancelledTimer() override {
        if (timer_ >= 0) {
            close(timer_);
        }
    }
    CancelledTimer(const CancelledTimer&) = delete;
    CancelledTimer& operator=(const CancelledTimer&) = delete;

    int descriptor() const override { return timer_; }

    bool stepped() override {
        std::uint64_t expirations = 0;
        if (read(timer_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
            arm();
            return true;
        }
        return false;
    }

  private:
    void arm() {
        if (timer_ < 0) {
            timer_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
            if (timer_ < 0) {
                return;
            }
        }
        itimerspec farFuture{};
        farFuture.it_value.tv_sec = INT32_MAX;
        if (timerfd_settime(timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farFuture,
                            nullptr) != 0) {
            // Without the watch a step is still seen at the next whole second.
            close(timer_);
            timer_ = -1;
        }
    }

    int timer_ = -1;
};

std::string procSelfFd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

int memoryFile() {
    return memfd_create("korvalin-screen", MFD_CLOEXEC);
}

}  // namespace

DescriptorMeans linuxDescriptorMeans() {
    return {procSelfFd, memoryFile};
}

WaitMeans linuxWaitMeans() {
    // Linux's signals beyond POSIX's whose default action ends the program (SIGIO is POSIX's
    // SIGPOLL); SIGLOST and SIGEMT only some of its architectures have.
    std::vector<int> moreEndingSignals = {SIGPWR, SIGSTKFLT};
#ifdef SIGLOST
    moreEndingSignals.push_back(SIGLOST);
#endif
#ifdef SIGEMT
    moreEndingSignals.push_back(SIGEMT);
#endif
    return {std::move(moreEndingSignals), ppoll, std::make_unique<CancelledTimer>()};
}

}  // namespace korvalin
