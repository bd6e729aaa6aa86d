// The host clock's calendar reading of one instant, in local time by TZ and in UTC.
#include "platform/posix/host_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace korvalin {
namespace {

// TZ set for the test's length, then put back as it was.
class TimeZoneSet {
  public:
    explicit TimeZoneSet(const char* zone) {
        if (const char* before = getenv("TZ")) {
            before_ = before;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneSet() {
        if (before_) {
            setenv("TZ", before_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> before_;
};

TEST(PosixClock, UtcIsTheInstantsOwnWhateverTheTimeZone) {
    // 2024-03-10 00:05:07.99 UTC.
    const timespec instant{1710029107, 999'999'999};
    const struct {
        const char* zone;
        LocalDateTime local;
    } cases[] = {
        {"HST10", {2024, 3, 9, 14, 5, 7, 99}},
        {"NST3:30", {2024, 3, 9, 20, 35, 7, 99}},
        {"UTC0", {2024, 3, 10, 0, 5, 7, 99}},
        {"JST-9", {2024, 3, 10, 9, 5, 7, 99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TimeZoneSet zone(c.zone);
        EXPECT_EQ(dateTimeAt(instant, false), c.local);
        EXPECT_EQ(dateTimeAt(instant, true), (LocalDateTime{2024, 3, 10, 0, 5, 7, 99}));
    }
}

}  // namespace
}  // namespace korvalin
