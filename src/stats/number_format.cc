/*
 * Turns a number into fixed-width text, marking with "%" what does not fit. FormatNumber rounds to
 * a whole number and writes it out, with commas if the format has one, and then picks one of three
 * forms by the length of that text. Only the longest texts go on to ExponentForm, which cuts the
 * number to a few digits and a power of ten.
 */
#include "stats/number_format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dirhead {
namespace {

constexpr char kOverflowMark = '%';

// Takes bare digits without a sign. A comma goes in where the digits left are a multiple of three:
// 1234567 gets one before the 2 and one before the 5.
std::string Grouped(const std::string& digits) {
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

// Sign position, M digits, "D+" and a two-digit exponent, for a value whose
// plain text is too wide even for the overflow mark.
std::string ExponentForm(double value, int significant) {
  // At most 16 significant digits first, then rounding to M of them.
  std::array<char, 40> text{};
  // 123456789 prints as "1.234567890000000e+08": a digit, the point, 15 digits from index 2 and
  // the exponent from index 18.
  std::snprintf(text.data(), text.size(), "%.15e", std::fabs(value));
  std::string digits;
  digits += text[0];
  digits.append(text.data() + 2, 15);
  int integer_digits = std::atoi(text.data() + 18) + 1;
  const bool round_up = digits[static_cast<std::size_t>(significant)] >= '5';
  digits.resize(static_cast<std::size_t>(significant));
  if (round_up) {
    int at = significant - 1;
    while (at >= 0 && digits[static_cast<std::size_t>(at)] == '9') {
      digits[static_cast<std::size_t>(at)] = '0';
      --at;
    }
    if (at >= 0) {
      ++digits[static_cast<std::size_t>(at)];
    } else {
      // 999.5 becomes 1000: one more integer digit.
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++integer_digits;
    }
  }
  // With 3 digits kept, 123456789 has 9 integer digits, so the exponent is 6: " 123D+06".
  const int exponent = integer_digits - significant;
  std::string form(1, value < 0 ? '-' : ' ');
  form += digits;
  form += "D+";
  // Two places cannot hold it: 100 becomes "%0" and 101 "%1".
  if (exponent >= 100) {
    form += kOverflowMark;
    form += static_cast<char>('0' + exponent % 10);
  } else {
    form += static_cast<char>('0' + exponent / 10);
    form += static_cast<char>('0' + exponent % 10);
  }
  return form;
}

}  // namespace

std::string FormatNumber(double value, std::string_view format) {
  const double whole = std::round(value);
  const auto width = format.size();
  const bool grouping = format.find(',') != std::string_view::npos;

  // Room for the longest double, which has 309 integer digits.
  std::array<char, 400> text{};
  std::snprintf(text.data(), text.size(), "%.0f", std::fabs(whole));
  std::string digits(text.data());
  std::string plain = whole < 0 ? "-" : "";
  plain += grouping ? Grouped(digits) : digits;

  if (plain.size() <= width) {
    return std::string(width - plain.size(), ' ') + plain;
  }
  // In "####", 99999999 has 8 characters and still fits here; 100000000 has 9 and goes to the
  // exponent form.
  if (plain.size() <= width + 4) {
    return kOverflowMark + plain;
  }
  return kOverflowMark + ExponentForm(whole, static_cast<int>(width) - 1);
}

}  // namespace dirhead
