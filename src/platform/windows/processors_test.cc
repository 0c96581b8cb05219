#include "platform/windows/processors.h"

#include <algorithm>
#include <bit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace dirhead {
namespace {

TEST(ProcessorsTest, TheMaskCappedByAHardRate) {
  struct Case {
    int in_mask;
    int on_machine;
    unsigned rate;  // hundredths of a percent of the machine; 0: none
    int usable;
  };
  const Case cases[] = {
      {8, 8, 0, 8},        // no limit
      {8, 8, 10000, 8},    // all of the machine
      {8, 8, 5000, 4},     // half of it
      {8, 8, 5001, 5},     // a fraction of a processor counts as one
      {8, 8, 1, 1},        // a sliver is still one
      {4, 16, 5000, 4},    // the mask is the smaller
      {16, 16, 2500, 4},   // the rate is
      {8, 0, 5000, 8},     // a machine that says nothing caps nothing
      {0, 8, 0, 1},        // a mask that says nothing is one processor
      {64, 64, 9999, 64},  // just under all of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in_mask << " " << c.on_machine << " " << c.rate);
    EXPECT_EQ(ProcessorsWithin(c.in_mask, c.on_machine, c.rate), c.usable);
  }
}

TEST(ProcessorsTest, UsableProcessorsFollowTheAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_NE(
      GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask),
      0);
  EXPECT_EQ(UsableProcessors(),
            std::max(1, std::popcount(
                            static_cast<unsigned long long>(process_mask))));
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  if (lowest == process_mask ||
      SetProcessAffinityMask(GetCurrentProcess(), lowest) == 0) {
    GTEST_SKIP() << "one processor, or no affinity to set here";
  }
  const int usable = UsableProcessors();
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(usable, 1);
}

}  // namespace
}  // namespace dirhead
