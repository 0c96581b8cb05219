// Numbers read from texts, integers made into texts, and the few text
// operations the run needs. Texts are bytes: nothing here converts, trims
// or folds case. Every failure ends the run through Fail() at `site`.
#ifndef DIRHEAD_CORE_CONVERSIONS_H_
#define DIRHEAD_CORE_CONVERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/fatal_error.h"

namespace dirhead {

// The longest text the run ever makes.
inline constexpr std::size_t kMaxTextLength = 32767;

// The number that `text` begins with, 0 when it begins with none. Leading
// blanks, tabs and line feeds are skipped; "&H" and "&O" (or "&" alone)
// introduce hexadecimal and octal integers; a decimal number may have a
// sign, one point, an E or D exponent and blanks anywhere inside. Only the
// first 255 characters count. Fails with "Overflow" beyond the range of a
// double and "Type mismatch" for a "%" or "&" type mark the number does
// not fit.
double NumericValue(std::string_view text, Site site);

// The nearest integer, a half going to the even one. Fails with "Overflow"
// outside -32768 to 32767.
std::int16_t RoundToInteger(double value, Site site);

// A sign position (a blank, or "-") and the digits: " 7", "-12".
std::string IntegerText(int value);

// The number of bytes.
int Length(std::string_view text);

// The first `count` bytes, or all of them. Fails with "Illegal function
// call" for a negative count. The result views `text`.
std::string_view LeftPart(std::string_view text, int count, Site site);

// At most `count` bytes from position `start` (1-based); empty past the
// end. Fails with "Illegal function call" for a start below 1 or a negative
// count. The result views `text`.
std::string_view Substring(std::string_view text, int start, int count,
                           Site site);

// `first` followed by `second`. Fails with "Illegal function call" when
// that would be longer than kMaxTextLength.
std::string Join(std::string_view first, std::string_view second, Site site);

// Same length and same bytes: no case folding, no trimming.
bool ExactlyEqual(std::string_view first, std::string_view second);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_CONVERSIONS_H_
