// The two fixed-width number formats of "COUNT": "####" for the file count
// and "##,###" for the kilobyte total.
#ifndef DIRHEAD_STATS_NUMBER_FORMAT_H_
#define DIRHEAD_STATS_NUMBER_FORMAT_H_

#include <string>
#include <string_view>

namespace dirhead {

inline constexpr std::string_view kCountFormat = "####";
inline constexpr std::string_view kKilobyteFormat = "##,###";

// The value (whole, or rounded half away from zero) in `format`: W is the
// format's length, and a comma in it groups the digits in threes. A text
// of up to W characters is right-aligned in W; one of W+1 to W+4 gets a
// "%" in front; a longer one becomes "%" and the form " 100D+06" with W-1
// significant digits. Never fails.
std::string FormatNumber(double value, std::string_view format);

}  // namespace dirhead

#endif  // DIRHEAD_STATS_NUMBER_FORMAT_H_
