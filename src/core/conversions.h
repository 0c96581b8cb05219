// Numbers read from texts, and the one text operation with a limit of the
// run's own. Texts are bytes: nothing here converts, trims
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

// NumericValue by its full grammar alone, without the shortcut it takes for
// the usual blank-padded whole numbers: the same value and failure for
// every text, slower. For checking that shortcut.
double NumericValueByGrammar(std::string_view text, Site site);

// The nearest integer, a half going to the even one. Fails with "Overflow"
// outside -32768 to 32767.
std::int16_t RoundToInteger(double value, Site site);

// `first` followed by `second`. Fails with "Illegal function call" when
// that would be longer than kMaxTextLength.
std::string Join(std::string_view first, std::string_view second, Site site);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_CONVERSIONS_H_
