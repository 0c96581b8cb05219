/*
 * Checks number reading, rounding and joining through tables of texts with the value or failure
 * message each must give. The largest part compares NumericValue with NumericValueByGrammar, first
 * on chosen edge shapes, then on every short text over a small byte set, then on random longer
 * ones. Those comparisons go through ExpectSameAsGrammar, which reduces both readings to value
 * bits or a failure and reports a difference.
 */
#include "core/conversions.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/failure_testing.h"

namespace dirhead {
namespace {

constexpr Site kSite = Site::kListingSize;

// Blanks inside a decimal number are passed over, so "  123 01-" reads as 12301 and stops at the
// minus. In "1234567890123456789" the nineteenth digit is not used but raises the exponent by one,
// giving 123456789012345678 times 10. Based digits up to FFFF are taken as 16 bits, so "&HFFFF" is
// -1 while "&H10000" is 65536. EXPECT_EQ holds -0 equal to 0, so "-" passes here although its
// value is -0.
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

// The blanks go before the window is cut. In the first text 254 zeros and the 1 then fill it, so
// the 2 is lost and the result is 1, not 12.
TEST(NumericValueTest, WindowOf255Characters) {
  // 255 characters after the leading blanks count, no more.
  EXPECT_EQ(NumericValue("   " + std::string(254, '0') + "12", kSite), 1);
  EXPECT_EQ(NumericValue(std::string(255, '0') + "%", kSite), 0);
}

// The magnitude is scaled before the sign is applied, so "-2E308" overflows just as a positive
// number would. A type mark needs digits and no point or exponent, whatever the value: "1E3%"
// fails though 1000 would fit, and "%" fails for want of digits. "&H10000%" is plain but its 65536
// is past 32767.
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

// What NumericValue or NumericValueByGrammar makes of a text: the value's
// bits (so that -0 and 0 differ) or the failure.
struct Outcome {
  // Stays 0 when the reader throws, so two failures are equal when their messages are.
  std::uint64_t bits = 0;
  std::optional<Message> failure;
  bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(double (*read)(std::string_view, Site),
                  std::string_view text) {
  Outcome outcome;
  outcome.failure = FailureOf(
      [&] { outcome.bits = std::bit_cast<std::uint64_t>(read(text, kSite)); });
  return outcome;
}

void ExpectSameAsGrammar(std::string_view text) {
  const Outcome quick = OutcomeOf(NumericValue, text);
  const Outcome grammar = OutcomeOf(NumericValueByGrammar, text);
  if (quick != grammar) {
    // A non-fatal failure, so the remaining texts are still compared.
    ADD_FAILURE() << testing::PrintToString(std::string(text)) << ": "
                  << std::bit_cast<double>(quick.bits) << " against "
                  << std::bit_cast<double>(grammar.bits) << ", failure "
                  << quick.failure.has_value() << " against "
                  << grammar.failure.has_value();
  }
}

// The shortcut stops after 15 digits, so a sixteenth is left over and sends the text to the
// grammar. With 254 blanks before it, "7" makes exactly 255 characters and may take the shortcut;
// with 255 blanks the text is too long for it, yet the grammar skips the blanks first and must
// still give 7.
TEST(NumericValueTest, PlainFieldsReadAsTheGrammarReadsThem) {
  // The shapes the shortcut takes, those at its edges that it must leave to
  // the grammar, and a size field's neighbours.
  const std::string cases[] = {
      "",
      "       ",
      "    512",
      "512    ",
      "  512  ",
      "0000000",
      "-0",
      "+0",
      "  -0   ",
      "   -500",
      "+7",
      "- 7",
      "-",
      "+",
      " +-5",
      "--5",
      "1234567",
      "12345678",
      "98765432",
      "-1234567",
      "+9999999",
      "0000001 ",
      " 1234567",
      "123456789",
      "123456789012345",
      "-123456789012345",
      "1234567890123456",  // sixteen digits: no longer exact by itself
      "9007199254740993",
      "99999999999999999999",
      "123 45 ",
      "12\t",
      "\t12",
      "\n12",
      "12\r",
      "12\n",
      "12%",
      "123456%",  // marks after wide numbers, which may not fit them
      "12345 %",
      "-32769%",
      "32767 %",
      "123456&",
      "1234567#",
      "12 %",
      "40000%",
      "12&",
      "12#",
      "12!",
      "12.",
      "12.0",
      "12E2",
      "12,5",
      "&H12",
      "12\xC4",
      std::string("\xFF") + "12",
      std::string("12\0", 3),
      std::string(255, ' ') + "7",
      std::string(254, ' ') + "7",
      std::string(255, '1'),
      "7" + std::string(255, ' '),
  };
  for (const std::string& text : cases) {
    ExpectSameAsGrammar(text);
  }
}

TEST(NumericValueTest, EveryShortFieldReadsAsTheGrammarReadsIt) {
  // Every text of up to four characters from the bytes that matter to
  // either reader, and a sample of longer ones up to a size field and a
  // little beyond.
  static constexpr std::string_view kBytes =
      " 0123456789+-.eEdD%&!#,\t\x80\xB3\xFF";
  std::string text;
  // A std::function, because the lambda has to call itself by name. All levels share `text`, and
  // each push is undone by a pop, so every shorter prefix is compared once on the way.
  const std::function<void(std::size_t)> all_of_length = [&](std::size_t left) {
    ExpectSameAsGrammar(text);
    if (left == 0) {
      return;
    }
    for (const char byte : kBytes) {
      text.push_back(byte);
      all_of_length(left - 1);
      text.pop_back();
    }
  };
  // With 27 bytes in the set this makes 551881 texts, the empty one included; a fifth character
  // would multiply the work by about 27.
  all_of_length(4);

  // Longer texts lean towards what the shortcut takes: blanks, digits and
  // a sign, with now and then any other byte of the set.
  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> length(5, 12);
  std::uniform_int_distribution<int> shape(0, 9);
  std::uniform_int_distribution<std::size_t> any(0, kBytes.size() - 1);
  for (int round = 0; round < 200000; ++round) {
    text.clear();
    for (std::size_t at = length(random); at > 0; --at) {
      const int pick = shape(random);
      // Of ten equally likely picks, three give a blank, five a digit, one a sign and one any byte
      // of the set.
      text.push_back(pick < 3   ? ' '
                     : pick < 8 ? static_cast<char>('0' + any(random) % 10)
                     : pick < 9 ? "+-"[any(random) % 2]
                                : kBytes[any(random)]);
    }
    ExpectSameAsGrammar(text);
  }
}

// The range is checked after rounding: 32767.49 comes down to 32767 and -32768.5 goes to the even
// -32768, so both fit, while 32767.5 becomes 32768 and overflows.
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
  // At 32764 characters, "DIR" brings the text to exactly 32767, and "DIR1" goes one over.
  const std::string half(kMaxTextLength - 3, 'x');
  EXPECT_EQ(Join(half, "DIR", kSite).size(), kMaxTextLength);
  EXPECT_EQ(FailureOf([&] { Join(half, "DIR1", kSite); }),
            Message::kIllegalFunctionCall);
}

}  // namespace
}  // namespace dirhead
