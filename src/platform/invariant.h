// Invariants the code relies on, checked where DIRHEAD_ASSERTIONS is on
// (the tests' builds and debug builds). A broken invariant is a bug, not a
// failure of the machine: it is named with its place on the standard error
// and the process aborts, which removes the run's temporaries as any fatal
// signal does. Where the checks are off, the condition is not evaluated.
#ifndef DIRHEAD_PLATFORM_INVARIANT_H_
#define DIRHEAD_PLATFORM_INVARIANT_H_

#include <cstdio>
#include <cstdlib>

#ifndef DIRHEAD_ASSERTIONS
#define DIRHEAD_ASSERTIONS 0
#endif

namespace dirhead {

// Reports the broken invariant and aborts.
[[noreturn]] inline void InvariantBroken(const char* condition,
                                         const char* file, int line) noexcept {
  std::fprintf(stderr, "dirhead: internal error: %s:%d: %s does not hold\n",
               file, line, condition);
  std::abort();
}

}  // namespace dirhead

#if DIRHEAD_ASSERTIONS
#define DIRHEAD_ASSERT(condition)     \
  ((condition) ? static_cast<void>(0) \
               : ::dirhead::InvariantBroken(#condition, __FILE__, __LINE__))
#else
#define DIRHEAD_ASSERT(condition) static_cast<void>(sizeof(condition))
#endif

#endif  // DIRHEAD_PLATFORM_INVARIANT_H_
