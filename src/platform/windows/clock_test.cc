#include "platform/windows/clock.h"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// The local date, as the C library tells it too (not the UTC one), read
// anew at each call.
TEST(ClockTest, TodayIsTheLocalDate) {
  WindowsClock clock;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const std::chrono::year_month_day today = clock.Today();
    const std::time_t after = std::time(nullptr);
    const std::tm local = *std::localtime(&before);
    if (std::localtime(&after)->tm_mday != local.tm_mday) {
      continue;  // midnight came in between
    }
    EXPECT_EQ(today,
              std::chrono::year_month_day(
                  std::chrono::year{local.tm_year + 1900},
                  std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                  std::chrono::day{static_cast<unsigned>(local.tm_mday)}));
    return;
  }
  ADD_FAILURE() << "midnight twice in a row";
}

}  // namespace
}  // namespace dirhead
