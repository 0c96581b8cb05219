/*
 * Takes year, month and day from one GetLocalTime reading, so that midnight cannot mix two dates
 * in a result.
 */
#include "platform/windows/clock.h"

#include "platform/windows/win32.h"

namespace dirhead {

std::chrono::year_month_day WindowsClock::Today() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return std::chrono::year_month_day{std::chrono::year{local.wYear},
                                     std::chrono::month{local.wMonth},
                                     std::chrono::day{local.wDay}};
}

}  // namespace dirhead
