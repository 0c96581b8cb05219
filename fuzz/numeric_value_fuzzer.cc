// NumericValue over arbitrary bytes: a number or a fatal error, never a
// crash or undefined behaviour, and always what its full grammar gives,
// shortcut or not.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/conversions.h"

namespace {

struct Outcome {
  double value = 0;
  std::optional<dirhead::Message> failure;
};

Outcome OutcomeOf(double (*read)(std::string_view, dirhead::Site),
                  std::string_view text) {
  Outcome outcome;
  try {
    outcome.value = read(text, dirhead::Site::kRun);
  } catch (const dirhead::FatalError& error) {
    outcome.failure = error.message();  // Overflow, Type mismatch
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome quick = OutcomeOf(dirhead::NumericValue, text);
  const Outcome grammar = OutcomeOf(dirhead::NumericValueByGrammar, text);
  // Bits, not values: -0 and 0 must not pass for each other.
  if (quick.failure != grammar.failure ||
      std::memcmp(&quick.value, &grammar.value, sizeof quick.value) != 0) {
    std::abort();
  }
  if (quick.failure) {
    return 0;
  }
  if (!std::isfinite(quick.value)) {
    std::abort();  // overflow must be reported, not returned
  }
  try {
    (void)dirhead::RoundToInteger(quick.value, dirhead::Site::kRun);
  } catch (const dirhead::FatalError&) {
    // Overflow: a normal outcome.
  }
  return 0;
}
