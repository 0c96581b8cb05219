// NumericValue over arbitrary bytes: a number or a fatal error, never a
// crash or undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const double value = dirhead::NumericValue(text, dirhead::Site::kRun);
    if (!std::isfinite(value)) {
      std::abort();  // overflow must be reported, not returned
    }
    (void)dirhead::RoundToInteger(value, dirhead::Site::kRun);
  } catch (const dirhead::FatalError&) {
    // Overflow, Type mismatch: a normal outcome.
  }
  return 0;
}
