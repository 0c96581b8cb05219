// The Windows clock: the local date. This header names no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_CLOCK_H_
#define DIRHEAD_PLATFORM_WINDOWS_CLOCK_H_

#include <chrono>

#include "platform/platform.h"

namespace dirhead {

// The machine's own clock, in its local time zone.
class WindowsClock : public Clock {
 public:
  // The date of the local time, read anew at each call.
  std::chrono::year_month_day Today() override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_CLOCK_H_
