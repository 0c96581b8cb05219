#include "core/conversions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "core/failure_testing.h"

namespace dirhead {
namespace {

constexpr Site kSite = Site::kListingSize;

TEST(NumericValueTest, Values) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".", 0},
      {"42", 42},
      {"  42", 42},
      {"\t\n 42", 42},
      {"4 2", 42},
      {"1 234", 1234},
      {"  123 01-", 12301},  // a size running into a date
      {"12abc", 12},
      {"1,234", 1},
      {"1.5.2", 1.5},
      {"-.5", -0.5},
      {"+7", 7},
      {"- 7", -7},
      {"12.5", 12.5},
      {"   -500", -500},
      {"1E3", 1000},
      {"1d3", 1000},
      {"5 E 2", 500},
      {"2.5e-1", 0.25},
      {"12E", 12},
      {"12E+", 12},
      {"1E-400", 0},
      {"0E999", 0},
      {"\r5", 5},
      {" 5\r3", 53},
      {"123456789012345678", 123456789012345678.0},
      {"1234567890123456789", 1234567890123456780.0},  // 18 digits used
      {"0.000000000000000000001234", 1.234e-21},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&17", 15},
      {"&O17", 15},
      {"&o17", 15},
      {"&H1 F", 1},  // a blank ends a based number
      {"&", 0},
      {"&9", 0},
      {"100%", 100},
      {"-32768%", -32768},
      {"5 %", 5},
      {"5&", 5},
      {"2147483647&", 2147483647},
      {"1.5#", 1.5},
      {"1E3!", 1000},
      {"#", 0},
      {"&H7FFF%", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(NumericValue(c.text, kSite), c.value);
  }
}

TEST(NumericValueTest, WindowOf255Characters) {
  // 255 characters after the leading blanks count, no more.
  EXPECT_EQ(NumericValue("   " + std::string(254, '0') + "12", kSite), 1);
  EXPECT_EQ(NumericValue(std::string(255, '0') + "%", kSite), 0);
}

TEST(NumericValueTest, Failures) {
  struct Case {
    std::string text;
    Message message;
  };
  const Case cases[] = {
      {"1E400", Message::kOverflow},
      {"9E999", Message::kOverflow},
      {"-2E308", Message::kOverflow},
      {"&H100000000", Message::kOverflow},
      {"40000%", Message::kTypeMismatch},
      {"12.5%", Message::kTypeMismatch},
      {"1E3%", Message::kTypeMismatch},
      {"   %", Message::kTypeMismatch},
      {"%", Message::kTypeMismatch},
      {"-%", Message::kTypeMismatch},
      {"2147483648&", Message::kTypeMismatch},
      {"1.0&", Message::kTypeMismatch},
      {"&H10000%", Message::kTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(FailureOf([&] { NumericValue(c.text, kSite); }), c.message);
  }
}

TEST(RoundToIntegerTest, HalfToEvenWithinSixteenBits) {
  const std::pair<double, int> cases[] = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2},        {0.5, 0},
      {1.5, 2}, {2.4, 2}, {32767.49, 32767}, {-32768.5, -32768},
  };
  for (const auto& [value, rounded] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(RoundToInteger(value, kSite), rounded);
  }
  for (const double value :
       {32767.5, -32769.0, 40000.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureOf([&] { RoundToInteger(value, kSite); }),
              Message::kOverflow);
  }
}

TEST(TextOperationsTest, JoinUpToTheLongestText) {
  EXPECT_EQ(Join("C:\\LISTS\\", "DIR", kSite), "C:\\LISTS\\DIR");
  const std::string half(kMaxTextLength - 3, 'x');
  EXPECT_EQ(Join(half, "DIR", kSite).size(), kMaxTextLength);
  EXPECT_EQ(FailureOf([&] { Join(half, "DIR1", kSite); }),
            Message::kIllegalFunctionCall);
}

}  // namespace
}  // namespace dirhead
