// The local clock.
#ifndef DIRHEAD_PLATFORM_POSIX_CLOCK_H_
#define DIRHEAD_PLATFORM_POSIX_CLOCK_H_

#include <chrono>

#include "platform/platform.h"

namespace dirhead {

class PosixClock : public Clock {
 public:
  // Today in the local time zone (TZ, or /etc/localtime), read anew at
  // every call. Never fails.
  std::chrono::year_month_day Today() override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_POSIX_CLOCK_H_
