#include "platform/invariant.h"

#include <string>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// The tests' builds check invariants: a broken one stops the process and
// says where, rather than letting the run go on from a state it cannot be
// in.
TEST(InvariantTest, ABrokenInvariantAbortsNamingItsPlace) {
  if (!DIRHEAD_ASSERTIONS) {
    GTEST_SKIP() << "built without the checks (DIRHEAD_ASSERTIONS off)";
  }
  // GoogleTest's own expressions on Windows know no bracket, POSIX's no \d.
#ifdef GTEST_USES_SIMPLE_RE
  constexpr const char* kLine = "\\d+";
#else
  constexpr const char* kLine = "[0-9]+";
#endif
  const int state = 2;
  DIRHEAD_ASSERT(state == 2);
  EXPECT_DEATH(DIRHEAD_ASSERT(state == 3),
               std::string("dirhead: internal error: .*invariant_test.cc:") +
                   kLine + ": state == 3 does not hold");
}

}  // namespace
}  // namespace dirhead
