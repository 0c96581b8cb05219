// For tests: the message a step ends the run with.
#ifndef DIRHEAD_TESTING_FAILURE_TESTING_H_
#define DIRHEAD_TESTING_FAILURE_TESTING_H_

#include <functional>
#include <optional>

#include "core/fatal_error.h"

namespace dirhead {

// Runs `step`; the message of the FatalError it throws, or nothing.
inline std::optional<Message> FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const FatalError& error) {
    return error.message();
  }
  return std::nullopt;
}

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_FAILURE_TESTING_H_
