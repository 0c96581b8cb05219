#include "view/header_text.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(HeaderTextTest, EveryHeaderDirheadWritesIsOne) {
  for (const char* scheme :
       {"BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "BROWN", "SILVER"}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(NotAHeader(FileBytes(std::string(DIRHEAD_GOLDEN_DIR) + "/" +
                                   scheme + ".HED")),
              "");
  }
}

TEST(HeaderTextTest, WhatCannotBeAHeader) {
  const std::string eighty(80, '-');
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"", "not a header file: it is empty"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\r\n",
                   11),
       "not a header file: it holds NUL bytes"},
      {"line\nother line\n", "not a header file: no line ends in CR LF"},
      {"no line end", "not a header file: no line ends in CR LF"},
      {eighty + "-\r\n",
       "not a header file: line 1 is 81 columns wide, more than 80"},
      // The first wide line is named; an unended last line is a line.
      {"A\r\n" + eighty + "--\r\n" + eighty + "---",
       "not a header file: line 2 is 82 columns wide, more than 80"},
      {"A\r\n" + eighty + "---",
       "not a header file: line 2 is 83 columns wide, more than 80"},
      // A lone CR or LF is a column on the screen, not a line end.
      {eighty + "\n\r\n",
       "not a header file: line 1 is 81 columns wide, more than 80"},
      // Fits: codes take no column, and 80 columns fill the screen.
      {eighty + "\r\n", ""},
      {"@X1E" + eighty + "@X07\r\n", ""},
      {"\x1b]0;title\x07\x1b[2J\r\n", ""},  // shown as glyphs, not sent
      {"A\r\nB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(NotAHeader(c.bytes), c.reason);
  }
}

}  // namespace
}  // namespace dirhead
