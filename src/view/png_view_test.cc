#include "view/png_view.h"

#include <string>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// One row of the picture: `characters` in `attribute`, then blanks in the
// screen's light grey on black.
std::string Row(std::string_view characters, char attribute = 0x07) {
  std::string row;
  for (const char character : characters) {
    row += character;
    row += attribute;
  }
  while (row.size() < 160) {
    row += " \x07";
  }
  return row;
}

TEST(PngViewTest, EveryByteIsACellAndOnlyCrLfEndsARow) {
  const std::string eighty(80, '-');
  struct Case {
    std::string bytes;
    std::string cells;
  };
  const Case cases[] = {
      {"", ""},
      {"A", Row("A")},
      {"A\r\n", Row("A")},
      {"A\r\n\r\nB\r\n", Row("A") + Row("") + Row("B")},  // an empty line
      // Control bytes are the glyphs of their cells, even those that
      // move or stop other displays; "@CLS@" is text.
      {"A\nB\rC\tD\x1aG\x1b[2J\r\n", Row("A\nB\rC\tD\x1aG\x1b[2J")},
      {std::string("\0\x7f\r\n", 4), Row(std::string("\0\x7f", 2))},
      {"@CLS@ @@X\r\n", Row("@CLS@ @@X")},
      // Codes set the attribute of the cells after them, across lines:
      // A yellow on blue, B and C light red on red.
      {"@X1EA@X4cB\r\nC",
       std::string{'A', 0x1E, 'B', 0x4C} + Row("").substr(4) + Row("C", 0x4C)},
      {"@X07\r\n", Row("")},
      // 80 columns fill a row; the 81st starts the next one.
      {eighty + "\r\nA\r\n", Row(eighty) + Row("A")},
      {eighty + "-\r\n", Row(eighty) + Row("-")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(PictureCells(c.bytes), c.cells);
  }
}

}  // namespace
}  // namespace dirhead
