/*
 * Writes headers with the real writer and reads them back through a template, so that writer and
 * reader are held to the same field places. The first test compares the text of each field in each
 * colour scheme. The second starts from one good header, changes it in a single way per case and
 * checks whether the reader still takes it.
 */
#include "header/header_reader.h"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "header/header_writer.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

HeaderLines TemplateOf(std::string_view scheme_name) {
  HeaderLines lines;
  SelectColourScheme(scheme_name, &lines);
  return lines;
}

// A header as a run writes it, in `scheme_name`.
std::string Header(std::string_view scheme_name, const HeaderFields& fields) {
  // A fresh template for each header, since composing writes into the lines and some fields are
  // not cleared first.
  HeaderLines lines = TemplateOf(scheme_name);
  FakeClock clock;
  clock.set_today(std::chrono::year{2026} / 12 / 24);
  ComposeHeader(&lines, fields, clock);
  return HeaderBytes(lines);
}

// The count and kilobyte texts fill their fields exactly (4 and 6 characters); the others are
// shorter, so the padding is tested too.
const HeaderFields kFields = {
    .title_text_1 = "The File Library",
    .title_text_2 = " - every night",
    .number_text = "12",
    .description = "Utilities",
    .count_text = "   7",
    .kilobyte_text = " 1,204",
};

TEST(HeaderReaderTest, ReadsBackEveryFieldInEveryScheme) {
  for (const ColourScheme& scheme : ColourSchemes()) {
    SCOPED_TRACE(scheme.names[0]);
    const std::optional<ShownFields> shown = ReadHeader(
        Header(scheme.names[0], kFields), TemplateOf(scheme.names[0]));
    ASSERT_TRUE(shown.has_value());
    // 19 columns of title 1 and its padding, 14 of title 2, then 12 blanks: the 45 of the joined
    // area.
    EXPECT_EQ((*shown)[HeaderField::kTitles],
              // Title 2 from title 1's last column on.
              "The File Library   " + std::string(" - every night") +
                  std::string(12, ' '));
    // The writer does not clear the number field, so this blank is the template's own.
    EXPECT_EQ((*shown)[HeaderField::kNumber], "12 ");
    EXPECT_EQ((*shown)[HeaderField::kDescription],
              "Utilities" + std::string(23, ' '));
    EXPECT_EQ((*shown)[HeaderField::kFileCount], "   7");
    EXPECT_EQ((*shown)[HeaderField::kKilobytes], " 1,204");
    EXPECT_EQ((*shown)[HeaderField::kDate], "12-24-2026");
  }
}

TEST(HeaderReaderTest, AnythingButAHeaderOfTheSchemeIsNone) {
  const std::string blue = Header("Blue", kFields);
  // Offsets in the file: line 4 begins after lines 1 to 3 and their ends.
  const std::size_t line_4 = 107 + 2 + 111 + 2 + 107 + 2;
  // The header with `with` written over it from offset `at`.
  const auto over = [&](std::size_t at, std::string_view with) {
    // Works on a copy and overwrites without inserting: the length stays right, and a refusal must
    // come from the bytes themselves.
    std::string bytes = blue;
    std::copy(with.begin(), with.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    bool header;
  };
  const Case cases[] = {
      {"as written", [&] { return std::string(blue); }, true},
      {"a field's bytes changed", [&] { return over(line_4 + 48, "Zip"); },
       true},
      {"another scheme's header", [] { return Header("Red", kFields); }, false},
      {"a blank between two fields", [&] { return over(line_4 + 47, "x"); },
       false},
      {"a code changed", [&] { return over(line_4 + 2, "1F"); }, false},
      {"one byte more", [&] { return blue + " "; }, false},
      {"one byte less", [&] { return blue.substr(0, blue.size() - 1); }, false},
      {"LF line ends, a blank for each CR",
       [&] {
         std::string bytes = blue;
         // Two bytes replace two, so this case passes the length check and is refused by the byte
         // comparison.
         for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
              at = bytes.find("\r\n", at)) {
           bytes.replace(at, 2, " \n");
         }
         return bytes;
       },
       false},
      {"empty", [] { return std::string(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadHeader(c.bytes(), TemplateOf("Blue")).has_value(), c.header);
  }
  // Without a scheme nothing is a header, not even an empty file's lines.
  EXPECT_FALSE(ReadHeader(blue, HeaderLines()).has_value());
  // Seven empty lines give 14 bytes of line ends, which match the expected bytes exactly; it is
  // the check of the line's length against the field that refuses them.
  EXPECT_FALSE(
      ReadHeader(HeaderBytes(HeaderLines()), HeaderLines()).has_value());
}

}  // namespace
}  // namespace dirhead
