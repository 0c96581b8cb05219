#include "platform/invariant.h"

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
  const int state = 2;
  DIRHEAD_ASSERT(state == 2);
  EXPECT_DEATH(DIRHEAD_ASSERT(state == 3),
               "dirhead: internal error: .*invariant_test.cc:[0-9]+: "
               "state == 3 does not hold");
}

}  // namespace
}  // namespace dirhead
