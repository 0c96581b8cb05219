#include "platform/posix/clock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::system_clock;

// The calendar's date at `hours_east` of UTC, `now`.
sys_days DateAt(system_clock::time_point now, int hours_east) {
  return std::chrono::floor<days>(now + std::chrono::hours(hours_east));
}

// The date is the local one, whatever the zone: the calendar's date of
// now at the zone's offset from UTC, computed here apart from the C
// library. Each zone in a process of its own, so that no other test
// sees it.
TEST(PosixClockTest, TodayIsTheDateInTheLocalZone) {
  struct Case {
    const char* zone;
    int hours_east;
  };
  const Case cases[] = {{"UTC0", 0}, {"UTC-14", 14}, {"UTC+12", -12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const pid_t child = fork();
    if (child == 0) {
      if (setenv("TZ", c.zone, 1) != 0) {
        _exit(2);
      }
      tzset();
      const system_clock::time_point before = system_clock::now();
      PosixClock clock;
      const sys_days today = sys_days(clock.Today());
      const system_clock::time_point after = system_clock::now();
      // Midnight may fall between the two looks at the clock.
      _exit(today == DateAt(before, c.hours_east) ||
                    today == DateAt(after, c.hours_east)
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace dirhead
