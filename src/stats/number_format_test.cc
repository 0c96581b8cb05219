/*
 * Pins the exact texts FormatNumber gives in both formats, from right-aligned numbers through the
 * "%" mark to the exponent form.
 */
#include "stats/number_format.h"

#include <gtest/gtest.h>

namespace dirhead {
namespace {

TEST(NumberFormatTest, ExamplesTable) {
  struct Case {
    double value;
    std::string count;     // "####"
    std::string kilobyte;  // "##,###"
  };
  // The rows sit on both sides of each change of form. The minus sign and the commas count towards
  // the width: -1000 overflows "####" though 1000 fits. In 999500000 the digits 999 round up to
  // 1000, which is kept as 100 with the exponent raised to 7.
  const Case cases[] = {
      {0, "   0", "     0"},
      {7, "   7", "     7"},
      {42, "  42", "    42"},
      {999, " 999", "   999"},
      {1000, "1000", " 1,000"},
      {9999, "9999", " 9,999"},
      {10000, "%10000", "10,000"},
      {99999, "%99999", "99,999"},
      {100000, "%100000", "%100,000"},
      {1234567, "%1234567", "%1,234,567"},
      {99999999, "%99999999", "%99,999,999"},
      {100000000, "% 100D+06", "% 10000D+04"},
      {123456789, "% 123D+06", "% 12346D+04"},
      {999500000, "% 100D+07", "% 99950D+04"},
      {-1, "  -1", "    -1"},
      {-999, "-999", "  -999"},
      {-1000, "%-1000", "-1,000"},
      {-9999, "%-9999", "-9,999"},
      {-12345, "%-12345", "%-12,345"},
      {-9999999, "%-9999999", "%-9,999,999"},
      {-10000000, "%-100D+05", "%-10000D+03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatNumber(c.value, kCountFormat), c.count);
    EXPECT_EQ(FormatNumber(c.value, kKilobyteFormat), c.kilobyte);
  }
}

TEST(NumberFormatTest, LargeExponents) {
  EXPECT_EQ(FormatNumber(9.995e9, kCountFormat), "% 100D+08");  // carry
  EXPECT_EQ(FormatNumber(1e99, kCountFormat), "% 100D+97");
  // 1e102 has 103 integer digits; less the 3 shown, the exponent is 100 and needs the "%".
  EXPECT_EQ(FormatNumber(1e102, kCountFormat), "% 100D+%0");
  EXPECT_EQ(FormatNumber(1.23e105, kKilobyteFormat), "% 12300D+%1");
  EXPECT_EQ(FormatNumber(-0.0, kCountFormat), "   0");
}

}  // namespace
}  // namespace dirhead
