#include "core/conversions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dirhead {
namespace {

constexpr std::size_t kWindow = 255;
constexpr int kSignificantDigits = 18;
constexpr int kMaxExponent = 32767;
constexpr int kMinDecimalExponent = -346;
constexpr int kMaxDecimalExponent = 314;

// Blanks and line controls that a decimal number may hold anywhere.
bool IsPassedOver(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// What a number looked like, for the type-mark rules.
struct Reading {
  double value = 0;
  bool has_digits = false;
  bool plain_digits = false;  // digits and a sign only
  std::size_t end = 0;        // first character not taken
};

void CheckTypeMark(std::string_view text, const Reading& number, Site site) {
  std::size_t at = number.end;
  while (at < text.size() && IsPassedOver(text[at])) {
    ++at;
  }
  if (at == text.size()) {
    return;
  }
  const bool plain = number.has_digits && number.plain_digits;
  switch (text[at]) {
    case '%':
      if (!plain || number.value < -32768 || number.value > 32767) {
        Fail(Message::kTypeMismatch, site);
      }
      return;
    case '&':
      if (!plain || number.value < -2147483648.0 ||
          number.value > 2147483647.0) {
        Fail(Message::kTypeMismatch, site);
      }
      return;
    default:  // "#", "!" and anything else end the number harmlessly.
      return;
  }
}

// Digits after "&", "&H" or "&O"; a blank ends them like any non-digit.
Reading BasedValue(std::string_view digits, unsigned base, Site site) {
  Reading number;
  std::uint64_t value = 0;
  std::size_t at = 0;
  for (; at < digits.size(); ++at) {
    const char byte = digits[at];
    unsigned digit = 0;
    if (IsDigit(byte)) {
      digit = static_cast<unsigned>(byte - '0');
    } else if (base == 16 && byte >= 'A' && byte <= 'F') {
      digit = static_cast<unsigned>(byte - 'A' + 10);
    } else if (base == 16 && byte >= 'a' && byte <= 'f') {
      digit = static_cast<unsigned>(byte - 'a' + 10);
    } else {
      break;
    }
    if (digit >= base) {
      break;
    }
    value = value * base + digit;
    if (value > 0xFFFF'FFFFU) {
      Fail(Message::kOverflow, site);
    }
    number.has_digits = true;
  }
  // Up to FFFF the digits are a 16-bit value, above it a 32-bit one.
  number.value = value <= 0xFFFFU
                     ? static_cast<double>(static_cast<std::int16_t>(value))
                     : static_cast<double>(static_cast<std::int32_t>(value));
  number.plain_digits = true;
  number.end = at;
  return number;
}

// mantissa * 10^exponent, rounded once to the nearest double.
double Scale(std::uint64_t mantissa, int exponent, Site site) {
  if (mantissa == 0) {
    return 0;
  }
  static constexpr std::array<double, 23> kExactPowers = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53U;
  if (mantissa < kExactMantissa && exponent >= -22 && exponent <= 22) {
    // Both operands are exact, so one operation rounds correctly.
    const auto whole = static_cast<double>(mantissa);
    return exponent >= 0 ? whole * kExactPowers[exponent]
                         : whole / kExactPowers[-exponent];
  }
  std::array<char, 48> text{};
  char* end = std::to_chars(text.data(), text.data() + 24, mantissa).ptr;
  *end++ = 'e';
  end = std::to_chars(end, text.data() + text.size() - 1, exponent).ptr;
  *end = '\0';
  errno = 0;
  const double value = std::strtod(text.data(), nullptr);
  if (errno == ERANGE && std::isinf(value)) {
    Fail(Message::kOverflow, site);
  }
  return value;  // an underflow gives 0 or the nearest subnormal
}

Reading DecimalValue(std::string_view text, Site site) {
  Reading number;
  std::size_t at = 0;
  auto pass_over = [&] {
    while (at < text.size() && IsPassedOver(text[at])) {
      ++at;
    }
  };
  auto next_is = [&](auto predicate) {
    pass_over();
    return at < text.size() && predicate(text[at]);
  };

  bool negative = false;
  if (next_is([](char c) { return c == '+' || c == '-'; })) {
    negative = text[at] == '-';
    ++at;
  }
  std::uint64_t mantissa = 0;
  int significant = 0;
  int decimal_exponent = 0;
  bool point = false;
  for (;;) {
    if (next_is(IsDigit)) {
      const auto digit = static_cast<unsigned>(text[at] - '0');
      number.has_digits = true;
      if (significant == 0 && digit == 0) {
        decimal_exponent -= point ? 1 : 0;
      } else if (significant < kSignificantDigits) {
        mantissa = mantissa * 10 + digit;
        ++significant;
        decimal_exponent -= point ? 1 : 0;
      } else if (!point) {
        ++decimal_exponent;  // a digit not used still places the point
      }
      ++at;
    } else if (!point && next_is([](char c) { return c == '.'; })) {
      point = true;
      ++at;
    } else {
      break;
    }
  }
  bool exponent_given = false;
  if (next_is([](char c) {
        return c == 'E' || c == 'e' || c == 'D' || c == 'd';
      })) {
    exponent_given = true;
    ++at;
    bool exponent_negative = false;
    if (next_is([](char c) { return c == '+' || c == '-'; })) {
      exponent_negative = text[at] == '-';
      ++at;
    }
    int exponent = 0;
    while (next_is(IsDigit)) {
      exponent = std::min(exponent * 10 + (text[at] - '0'), kMaxExponent);
      ++at;
    }
    decimal_exponent += exponent_negative ? -exponent : exponent;
  }
  decimal_exponent =
      std::clamp(decimal_exponent, kMinDecimalExponent, kMaxDecimalExponent);
  const double magnitude = Scale(mantissa, decimal_exponent, site);
  number.value = negative ? -magnitude : magnitude;
  number.plain_digits = !point && !exponent_given;
  number.end = at;
  return number;
}

// The usual size field: blanks, an optional sign, at most 15 digits and
// blanks, read directly; anything else, a blank between digits included,
// takes the full grammar. Fifteen digits stay below 2^53, so the double is
// exact, as DecimalValue's is; a sign gives -0 for zeros, as there.
bool ReadPlainWholeNumber(std::string_view text, double* value) {
  constexpr std::size_t kMaxExactDigits = 15;
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  std::uint64_t whole = 0;
  auto read_digits = [&] {
    const std::size_t first = at;
    while (at < text.size() && IsDigit(text[at]) &&
           at - first < kMaxExactDigits) {
      whole = whole * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    return at != first;
  };
  // Signs are rare in a listing: looked for only where no digit is.
  bool negative = false;
  if (!read_digits()) {
    if (at == text.size() || (text[at] != '-' && text[at] != '+')) {
      return false;
    }
    negative = text[at] == '-';
    ++at;
    if (!read_digits()) {
      return false;
    }
  }
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  if (at != text.size()) {
    return false;  // more digits after a blank, a point, a mark...
  }
  const auto magnitude = static_cast<double>(whole);
  *value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

// Kept out of NumericValue, so that the plain fields of a listing pay
// nothing for its frame.
[[gnu::noinline]] double NumericValueByGrammar(std::string_view text,
                                               Site site) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  text.remove_prefix(start);
  Reading number;
  if (!text.empty() && text[0] == '&') {
    text.remove_prefix(1);
    unsigned base = 8;
    if (!text.empty() && (text[0] == 'H' || text[0] == 'h')) {
      base = 16;
      text.remove_prefix(1);
    } else if (!text.empty() && (text[0] == 'O' || text[0] == 'o')) {
      text.remove_prefix(1);
    }
    text = text.substr(0, kWindow);
    number = BasedValue(text, base, site);
  } else {
    text = text.substr(0, kWindow);
    number = DecimalValue(text, site);
  }
  CheckTypeMark(text, number, site);
  return number.value;
}

double NumericValue(std::string_view text, Site site) {
  if (double plain = 0;
      text.size() <= kWindow && ReadPlainWholeNumber(text, &plain)) {
    return plain;
  }
  return NumericValueByGrammar(text, site);
}

std::int16_t RoundToInteger(double value, Site site) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) {
    Fail(Message::kOverflow, site);
  }
  return static_cast<std::int16_t>(rounded);
}

std::string Join(std::string_view first, std::string_view second, Site site) {
  if (first.size() + second.size() > kMaxTextLength) {
    Fail(Message::kIllegalFunctionCall, site);
  }
  std::string joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  return joined;
}

}  // namespace dirhead
