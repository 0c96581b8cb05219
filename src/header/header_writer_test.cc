/*
 * Checks the header's text from single overlays up to whole files and their progress lines. The
 * fixture keeps one set of header lines and one console through a test, so repeated calls to Write
 * show what one directory leaves for the next and how the console output grows. Tests that need
 * untouched template lines select a scheme into lines of their own.
 */
#include "header/header_writer.h"

#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/directory_paths.h"
#include "testing/failure_testing.h"

#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

TEST(OverlayTest, ReplacesInPlace) {
  struct Case {
    std::string target;
    int start;
    int width;
    std::string source;
    std::string result;
  };
  // The copy ends at whichever comes first: the width, the source's end or the target's end.
  // Starting at the last column, 6, is still allowed, here with nothing to copy.
  const Case cases[] = {
      {"abcdef", 2, 3, "XYZW", "aXYZef"}, {"abcdef", 2, 3, "X", "aXcdef"},
      {"abcdef", 5, 9, "XYZW", "abcdXY"},  // never past the end
      {"abcdef", 1, 0, "XYZ", "abcdef"},  {"abcdef", 6, 1, "", "abcdef"},
  };
  for (const Case& c : cases) {
    std::string target = c.target;
    Overlay(&target, c.start, c.width, c.source, Site::kHeaderOverlay);
    EXPECT_EQ(target, c.result);
  }
  // One below the first column, one past the last of six, and a negative width.
  for (const std::pair<int, int>& bad :
       {std::pair{0, 1}, std::pair{7, 1}, std::pair{1, -1}}) {
    std::string target = "abcdef";
    EXPECT_EQ(FailureOf([&] {
                Overlay(&target, bad.first, bad.second, "X",
                        Site::kHeaderOverlay);
              }),
              Message::kIllegalFunctionCall);
  }
  // With a size of 0, even start 1 lies past the end.
  std::string empty;
  EXPECT_EQ(
      FailureOf([&] { Overlay(&empty, 1, 1, "X", Site::kHeaderOverlay); }),
      Message::kIllegalFunctionCall);
}

// The first two dates have one-digit months and days, which must be padded with a zero.
TEST(DateTextTest, MonthDayYear) {
  FakeClock clock;
  clock.set_today(year{1996} / month{3} / day{5});
  EXPECT_EQ(DateText(clock), "03-05-1996");
  clock.set_today(year{2000} / month{1} / day{1});
  EXPECT_EQ(DateText(clock), "01-01-2000");
  clock.set_today(year{2024} / month{12} / day{31});
  EXPECT_EQ(DateText(clock), "12-31-2024");
}

class HeaderWriterTest : public ::testing::Test {
 protected:
  HeaderWriterTest() { SelectColourScheme("BLUE", &lines_); }

  // Composes directory `number`'s header and shows its progress line, as
  // the run does; returns the header file's bytes.
  std::string Write(const HeaderFields& fields,
                    std::string_view prefix = "P/") {
    // Composing comes first, as the bytes returned below are those of the lines it has changed.
    ComposeHeader(&lines_, fields, fake_.clock);
    ShowProgress(console_, PathsOf(prefix, fields.number_text).header.Get());
    return HeaderBytes(lines_);
  }

  // Bytes of `line` at stored columns first to last.
  std::string Columns(int line, int first, int last) const {
    // Both ends are included: 34 to 79 is 46 characters from index 33.
    return lines_[line - 1].substr(first - 1, last - first + 1);
  }

  // The result only views its arguments. A temporary description lasts to the end of the full
  // expression, so pass the result straight to Write in that case.
  HeaderFields Fields(std::string_view number, std::string_view description) {
    return {"Title one", "Title two", number, description, "   7", "    12"};
  }

  // Declared before console_, which is built on this platform's console; members are initialized
  // in this order.
  FakePlatform fake_;
  ConsoleText console_{fake_.console};
  HeaderLines lines_;
};

TEST_F(HeaderWriterTest, FileIsTheSevenLinesWithCrLf) {
  const std::string file = Write(Fields("1", "Utilities"));
  std::string expected;
  for (const std::string& line : lines_) {
    expected += line + "\r\n";
  }
  EXPECT_EQ(file, expected);
  // 14 of these bytes are the seven line ends.
  EXPECT_EQ(file.size(), 791U);
  // The range runs one column past title 2's end at 78, to show that the byte after the field
  // stays blank.
  EXPECT_EQ(Columns(2, 34, 79), "Title one" + std::string(10, ' ') +
                                    "Title two" + std::string(18, ' '));
  // Number in column 45, description from 49; columns 43, 44 and 81 lie outside both fields.
  EXPECT_EQ(Columns(4, 43, 81), "  1   Utilities" + std::string(24, ' '));
  EXPECT_EQ(Columns(6, 43, 48), "   7  ");
  EXPECT_EQ(Columns(6, 64, 72), "     12  ");
  EXPECT_EQ(Columns(6, 88, 99), " 03-05-1996 ");
  EXPECT_EQ(fake_.console.output(), "Creating & Updating  P/DIR1.HED\r\n");
  // The untouched lines are the template's.
  EXPECT_EQ(lines_[0], HeaderTemplateLine(ColourSchemes()[0], 1));
}

TEST_F(HeaderWriterTest, TitlesShareColumn53) {
  struct Case {
    std::string title_1;
    std::string title_2;
    std::string area;  // stored columns 34 to 79
  };
  const std::string t25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const std::string t30 = "abcdefghijklmnopqrstuvwxyz0123";
  // Title 1 shows 20 characters beside an empty title 2 but 19 beside "xyz", which takes column
  // 53. In the third case title 2 is cut to 26, and the last blank is column 79, outside the
  // field.
  const Case cases[] = {
      {t25, "", t25.substr(0, 20) + std::string(26, ' ')},
      {t25, "xyz", t25.substr(0, 19) + "xyz" + std::string(24, ' ')},
      {"", t30, std::string(19, ' ') + t30.substr(0, 26) + " "},
      {"", "", std::string(46, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title_1 + "|" + c.title_2);
    HeaderLines lines;
    // New lines for each case: titles are not cleared, so a longer one from the case before would
    // show behind a shorter one.
    SelectColourScheme("Red", &lines);
    HeaderFields fields = Fields("1", "D");
    fields.title_text_1 = c.title_1;
    fields.title_text_2 = c.title_2;
    ComposeHeader(&lines, fields, fake_.clock);
    EXPECT_EQ(lines[1].substr(33, 46), c.area);
  }
}

TEST_F(HeaderWriterTest, FieldsCarryOverFromDirectoryToDirectory) {
  // Forty characters for a field of 32: the rest is cut, and the field is left full for the next
  // directory to clear.
  Write(Fields("9", std::string(40, 'L')));
  EXPECT_EQ(Columns(4, 49, 80), std::string(32, 'L'));
  HeaderFields tenth = Fields("10", "Short");
  // Both texts are longer than their fields and are cut to "%100" and "%100,0"; the blanks after
  // them must survive.
  tenth.count_text = "%10000";
  tenth.kilobyte_text = "%100,000";
  EXPECT_EQ(Write(tenth).size(), 791U);
  // "10" covers the old "9" and the blank after it, so no clearing is needed.
  EXPECT_EQ(Columns(4, 45, 47), "10 ");
  EXPECT_EQ(Columns(4, 49, 80), "Short" + std::string(27, ' '));
  EXPECT_EQ(Columns(6, 43, 48), "%100  ");
  EXPECT_EQ(Columns(6, 64, 72), " %100,0  ");
}

TEST_F(HeaderWriterTest, DateIsReadForEveryHeader) {
  fake_.clock.set_today(year{2026} / month{12} / day{31});
  // The second header must show the new date, which a date kept from the first would miss.
  fake_.clock.then(year{2027} / month{1} / day{1});
  Write(Fields("1", "Before midnight"));
  EXPECT_EQ(Columns(6, 89, 98), "12-31-2026");
  Write(Fields("2", "After midnight"));
  EXPECT_EQ(Columns(6, 89, 98), "01-01-2027");
}

TEST_F(HeaderWriterTest, LongPathsStartANewConsoleLine) {
  // 59 characters fit after the 21 of the progress text; 60 do not.
  const std::string prefix_59(59 - 9, 'p');  // "DIR1.HED" plus one digit
  // A prefix of 50 characters, the slash and the 8 of "DIR1.HED" make 59; with the 21 before them
  // the line is exactly 80 wide.
  Write(Fields("1", "D"), prefix_59 + "/");
  const std::string path_59 = prefix_59 + "/DIR1.HED";
  ASSERT_EQ(path_59.size(), 59U);
  EXPECT_EQ(fake_.console.output(), "Creating & Updating  " + path_59 + "\r\n");
  Write(Fields("10", "D"), prefix_59 + "/");
  const std::string path_60 = prefix_59 + "/DIR10.HED";
  // The output still holds the first line. The second progress text stands alone on its line, and
  // the path of 60 follows whole on the next.
  EXPECT_EQ(fake_.console.output(), "Creating & Updating  " + path_59 + "\r\n" +
                                        "Creating & Updating  \r\n" + path_60 +
                                        "\r\n");
}

TEST_F(HeaderWriterTest, NoSchemeFailsAtTheFirstOverlay) {
  HeaderLines empty;
  EXPECT_EQ(
      FailureOf([&] { ComposeHeader(&empty, Fields("1", "D"), fake_.clock); }),
      Message::kIllegalFunctionCall);
  // The first title's overlay fails before the date is reached, so the clock is not asked and the
  // lines stay empty.
  EXPECT_EQ(fake_.clock.calls(), 0);
  EXPECT_EQ(empty, HeaderLines());
}

}  // namespace
}  // namespace dirhead
