/*
 * Checks the conversion in three ways: chosen texts against UTF-8 written out by hand, all 256
 * bytes for distinct code points, and, except on Windows, the upper half against what the iconv
 * command prints. The last check puts bytes 0x80 to 0xFF in a temporary file, reads the command's
 * output through a pipe and compares it byte for byte.
 */
#include "core/code_page.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

TEST(CodePageTest, Utf8OfTexts) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"DIR1.HED", "DIR1.HED"},
      {"Caf\x82", "Caf\xC3\xA9"},  // e acute, two bytes
      {"\xB3\xC4\xDA", "\xE2\x94\x82\xE2\x94\x80\xE2\x94\x8C"},  // box
      {"\x9E", "\xE2\x82\xA7"},                                  // peseta sign
      {"\xFF", "\xC2\xA0"},                  // no-break space
      {"\x01\t\x1F\x7F", "\x01\t\x1F\x7F"},  // controls stay bytes
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Utf8FromCodePage437(c.bytes), c.utf8);
  }
}

TEST(CodePageTest, EveryByteHasACodePointOfItsOwn) {
  std::set<char32_t> code_points;
  for (int byte = 0; byte < 256; ++byte) {
    code_points.insert(CodePointOf(static_cast<unsigned char>(byte)));
  }
  // A set drops duplicates, so 256 entries mean that no two bytes share a code point.
  EXPECT_EQ(code_points.size(), 256U);
}

#ifndef _WIN32
// The C library's own table of the code page, as iconv applies it: an
// oracle written by others.
TEST(CodePageTest, AgreesWithIconv) {
  std::string high_half;
  for (int byte = 0x80; byte < 0x100; ++byte) {
    high_half += static_cast<char>(byte);
  }
  // mkstemp overwrites the six X in place, so the string holds the real path only after that call.
  std::string name = testing::TempDir() + "dirhead-cp437-XXXXXX";
  const int descriptor = mkstemp(name.data());
  ASSERT_GE(descriptor, 0);
  FILE* file = fdopen(descriptor, "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(high_half.data(), 1, high_half.size(), file),
            high_half.size());
  // Closing flushes the buffered bytes, which the iconv process could not read before.
  std::fclose(file);
  FILE* iconv = popen(("iconv -f CP437 -t UTF-8 '" + name + "'").c_str(), "r");
  ASSERT_NE(iconv, nullptr);
  std::string expected;
  char block[512];
  for (std::size_t count = 0;
       (count = std::fread(block, 1, sizeof block, iconv)) > 0;) {
    expected.append(block, count);
  }
  EXPECT_EQ(pclose(iconv), 0);
  std::remove(name.c_str());
  EXPECT_EQ(Utf8FromCodePage437(high_half), expected);
}
#endif

}  // namespace
}  // namespace dirhead
