/*
 * Checks how a listing file is told into file lines and skipped lines, and what its size fields
 * add up to. The pure functions are tried on single lines and fields, while whole listings are put
 * on an in-memory disk and read back through TextFiles by ScanListing. Tables of cases drive most
 * tests, with a trace naming the case that went wrong. Failures are checked for their message and
 * site as well as for the place they name, and the disk's count of open files shows that a scan
 * lets go of its listing.
 */
#include "stats/listing_scan.h"

#include <gtest/gtest.h>

#include "testing/fake_platform.h"

namespace dirhead {
namespace {

// SizeOf takes the site its failures carry; the direct calls below expect none, so one value
// serves them all.
constexpr Site kSite = Site::kListingSize;

// A file line whose characters 15 to 21 are `size_field`.
std::string WithSizeField(const std::string& size_field) {
  // The name's 12 characters and two blanks make 14, so the field's first character is the line's
  // 15th. A field shorter than seven characters gives a line that ends inside the field.
  return "FILENAME.ZIP  " + size_field;
}

// Gives each test its own disk and the file layer reading from it, so nothing a test adds is seen
// by the next.
class ListingScanTest : public ::testing::Test {
 protected:
  // Stores the listing under a fixed path, replacing one left by an earlier call in the same test,
  // and scans it. When ScanListing throws, the open count below is not looked at, so a test that
  // expects a failure has to check it itself.
  ListingTotals Scan(const std::string& listing) {
    fake_.files.Add("L/DIR7", listing);
    ListingTotals totals = ScanListing(files_, "L/DIR7");
    EXPECT_EQ(fake_.files.open_count(), 0);
    return totals;
  }

  // Declared before files_, which is built on the disk inside it and must be destroyed first.
  FakePlatform fake_;
  TextFiles files_{fake_.files};
};

TEST_F(ListingScanTest, LineKinds) {
  struct Case {
    std::string line;
    bool file_line;
  };
  const Case cases[] = {
      {"", false},
      {"%", false},
      {"% comment", false},
      {" continued      512 description", false},
      {"        ", false},
      {"\tTABBED.ZIP    512", true},
      {"\x01"
       "CONTROL",
       true},
      {"README.TXT", true},
      {"A", true},
  };
  for (const Case& c : cases) {
    // PrintToString quotes and escapes the line, so the empty, blank and control-character cases
    // can be told apart in a trace.
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(IsFileLine(c.line), c.file_line);
  }
}

TEST_F(ListingScanTest, SizeFields) {
  struct Case {
    std::string field;
    double size;
  };
  // Blanks inside a number are passed over ("123 45 " is 12345), while a character that cannot
  // continue it ends it: "1,234  " gives 1 and "123 01-" gives 12301. D marks an exponent as E
  // does, and an exponent without digits counts as none.
  const Case cases[] = {
      {"    512", 512},
      {"       ", 0},
      {"1,234  ", 1},
      {"123 45 ", 12345},
      {"123 01-", 12301},
      {"12.5   ", 12.5},
      {"   -500", -500},
      {"1E3    ", 1000},
      {"1d3    ", 1000},
      {"12E    ", 12},
      {"ABC    ", 0},
      {"100%   ", 100},
      {"   4096  03-01-96", 4096},  // only seven characters count
      {"12", 12},                   // a short line's tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(SizeOf(WithSizeField(c.field), kSite), c.size);
  }
  // Both lines end before the field: the first has 10 characters, the second 14, one short of
  // where the field starts.
  EXPECT_EQ(SizeOf("README.TXT", kSite), 0);
  EXPECT_EQ(SizeOf("FOURTEEN.CHARS", kSite), 0);
}

TEST_F(ListingScanTest, SizeFieldFailures) {
  // A percent sign is accepted after 100 in the test above, but not after 40000, a fraction, an
  // exponent or no digits at all.
  const std::pair<std::string, Message> cases[] = {
      {"40000% ", Message::kTypeMismatch}, {"12.5%  ", Message::kTypeMismatch},
      {"1E3%   ", Message::kTypeMismatch}, {"   %   ", Message::kTypeMismatch},
      {"9E999  ", Message::kOverflow},
  };
  for (const auto& [field, message] : cases) {
    SCOPED_TRACE(field);
    // Two good lines come first, so that the failing line is number 3 and starts at a byte offset
    // other than 0: 8 bytes for the comment line and 23 for the file line make 31.
    const std::string first = "% area\r\n" + WithSizeField("    100") + "\r\n";
    try {
      Scan(first + WithSizeField(field) + "\r\n");
      // Reached when nothing was thrown; it records the failure and lets the loop go on to the
      // next case.
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.site(), Site::kListingSize);
      // What the diagnosis tells: the listing, the line and where it is.
      EXPECT_EQ(error.status().path, "L/DIR7");
      EXPECT_EQ(error.line(), 3);
      EXPECT_EQ(error.line_start(), first.size());
    }
    // Scan was left by the exception before its own check, so the open count is looked at here: a
    // failed scan has to close its listing too.
    EXPECT_EQ(fake_.files.open_count(), 0);
  }
  // A total beyond counting is no one line's fault.
  try {
    // Each size fits a double, but their sum, 2E308, is above the largest one, about 1.8E308. The
    // failure names the listing and leaves the line number 0.
    Scan(WithSizeField("1E308") + "\r\n" + WithSizeField("1E308") + "\r\n");
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.message(), Message::kOverflow);
    EXPECT_EQ(error.status().path, "L/DIR7");
    EXPECT_EQ(error.line(), 0);
  }
}

TEST_F(ListingScanTest, WholeListings) {
  struct Case {
    const char* what;
    std::string listing;
    double file_count;
    double byte_total;
  };
  // A Ctrl-Z ends the listing, so the sizes after it are left out: 1 + 2 + 3 is 6, without the 4.
  // In the last case the LFs end no line, and the one line's size field starts with "1", an LF and
  // "B", which reads as 1.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"only skipped lines", "% header\r\n\r\n   continued   999\r\n", 0, 0},
      {"mixed",
       WithSizeField("   1000") + "\r\n" + " more text\r\n" +
           WithSizeField("    500") + "\r\n%\r\nREADME.TXT\r\n",
       3, 1500},
      {"no final line end",
       WithSizeField("    100") + "\r\n" + WithSizeField("     20"), 2, 120},
      {"Ctrl-Z after the third line",
       "A             1\r\nB             2\r\nC             3\r\n\x1A"
       "D             4\r\n",
       3, 6},
      {"Ctrl-Z first",
       "\x1A"
       "A             1\r\n",
       0, 0},
      {"bare LF line ends: one line",
       "A             1\nB             2\nC             3\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh disk for each case; it goes at the end of the pass, while the trace still names the
    // case, and reports a file left open.
    FakePlatform fake;
    TextFiles files(fake.files);
    fake.files.Add("L/DIR7", c.listing);
    const ListingTotals totals = ScanListing(files, "L/DIR7");
    EXPECT_EQ(totals.file_count, c.file_count);
    EXPECT_EQ(totals.byte_total, c.byte_total);
  }
}

TEST_F(ListingScanTest, FileLinesWithoutANumber) {
  // A size of 0 from a field with no digit at all is told apart from a
  // written 0; skipped lines never count, but they are numbered.
  struct Case {
    const char* what;
    std::string listing;
    long unnumbered_lines;
    long first_unnumbered_line;
  };
  const Case cases[] = {
      {"all numbered",
       WithSizeField("    100") + "\r\n" + WithSizeField("      0") + "\r\n" +
           WithSizeField("-0     ") + "\r\n" + WithSizeField("&H0") + "\r\n",
       0, 0},
      {"blank, lettered and short fields",
       "% header\r\n" + WithSizeField("    100") + "\r\n" +
           WithSizeField("       ") + "\r\n continued\r\n" +
           WithSizeField("ABC    ") + "\r\nREADME.TXT\r\n" +
           WithSizeField("E") + "\r\n" + WithSizeField("&") + "\r\n",
       5, 3},
      {"a digit past the field",
       "FILENAME.ZIP         1\r\n" + WithSizeField(" .  ") + "\r\n", 2, 1},
      {"skipped lines without numbers", "%\r\n   \r\n\r\n", 0, 0},
      {"a line put together from its parts", "\n\r" + WithSizeField("") + "\r",
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListingTotals totals = Scan(c.listing);
    EXPECT_EQ(totals.unnumbered_lines, c.unnumbered_lines);
    EXPECT_EQ(totals.first_unnumbered_line, c.first_unnumbered_line);
  }
}

// Runs one listing under 600 shifts, more than a block's 512 bytes, and expects the same totals
// each time.
TEST_F(ListingScanTest, LinesStraddleBlocksAtEveryOffset) {
  // A skipped line of every length shifts the file lines across
  // 512-byte blocks, so that every line end and size field falls at every
  // offset of a block; code page 437 bytes and tabs ride along.
  const std::string file_line =
      "F\xB3LE.ZIP\t        1234  01-01-96  \xDA\xC4\r\n";
  for (std::size_t shift = 0; shift < 600; ++shift) {
    SCOPED_TRACE(shift);
    std::string listing = std::string("%").append(shift, '\xC4').append("\r\n");
    long line_feeds = 0;
    for (int i = 0; i < 40; ++i) {
      // Each file line is followed by a line that must be skipped: an empty one, one ended by a CR
      // alone, or one with an LF inside it.
      listing += file_line;
      // A bare LF stays in its line wherever the block ends.
      listing += i % 3 == 0   ? "\r\n"
                 : i % 3 == 1 ? " continued\r"
                              : " contin\nued\r";
      line_feeds += i % 3 == 2 ? 1 : 0;
    }
    FakePlatform fake;
    fake.files.set_read_chunk(512);  // short reads: blocks end mid-line
    TextFiles files(fake.files);
    fake.files.Add("L/DIR7", listing);
    const ListingTotals totals = ScanListing(files, "L/DIR7");
    EXPECT_EQ(totals.file_count, 40);
    EXPECT_EQ(totals.byte_total, 40 * 1234);
    EXPECT_EQ(totals.bare_line_feeds, line_feeds);
    EXPECT_EQ(totals.first_bare_line_feed_line, 7);
    EXPECT_EQ(totals.lines, 1 + 40 + 40);
  }
}

TEST_F(ListingScanTest, SeparatedSizes) {
  // The first separator needs one to three digits before it and three after it; a sign in front or
  // a field that starts with the separator gives nothing. A last group may be cut short after
  // commas, but not after points.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"  1,234", 1234},         {"1,234  ", 1234},
      {" 12.345", 12345},        {"999,999", 999999},
      {"1,234,5", 12345},  // 1,234,567 cut by the field's end
      {"1.234.5", std::nullopt}, {"   12.5", std::nullopt},  // a fraction
      {" 1.2345", std::nullopt}, {"1234,56", std::nullopt},
      {"   1,23", std::nullopt}, {"   1234", std::nullopt},
      {"  ,234 ", std::nullopt}, {"-1,234 ", std::nullopt},
      {"1,", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& [field, meant] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(SeparatedSize(field), meant);
  }
}

TEST_F(ListingScanTest, WhatTheWarningsNeed) {
  struct Case {
    const char* what;
    std::string listing;
    ListingTotals expected;  // the totals this test looks at
  };
  const std::string line = WithSizeField("  12345") + "\r\n";
  // Fields a case leaves out keep their defaults and are still compared below, so "CR LF" also
  // expects no mark, no bare LF and no separated size. The file count, byte total and unnumbered
  // lines are not compared, and cases do not state them. A mark makes a comment line count as a
  // file, hence the change of -1 without it.
  const Case cases[] = {
      {"CR LF", line + line, {.lines = 2}},
      {"LF alone",
       "% header\n" + WithSizeField("   100") + "\n",
       {.lines = 1, .bare_line_feeds = 2, .first_bare_line_feed_line = 1}},
      {"LF on a later line",
       line + "A\nB\r\n",
       {.lines = 2, .bare_line_feeds = 1, .first_bare_line_feed_line = 2}},
      {"a UTF-8 byte-order mark before a file line",
       "\xEF\xBB\xBF" + line + line,
       {.lines = 2,
        .mark = TextMark::kUtf8ByteOrderMark,
        .unmarked_byte_change = 12345}},  // "P    12" counts 0
      {"a UTF-8 byte-order mark before a comment",
       "\xEF\xBB\xBF% x\r\n" + line,
       {.lines = 2,
        .mark = TextMark::kUtf8ByteOrderMark,
        .unmarked_file_change = -1}},
      {"UTF-16",
       std::string("\xFF\xFE%\0 \0\r\0\n\0", 10),
       // NUL is dropped, so CR ends line 1 and LF stays in line 2.
       {.lines = 2,
        .bare_line_feeds = 1,
        .first_bare_line_feed_line = 2,
        .mark = TextMark::kUtf16,
        .unmarked_file_change = -1}},
      {"a mark later is no mark", line + "\xEF\xBB\xBF" + line, {.lines = 2}},
      {"separators",
       line + WithSizeField("  1,234") + "\r\n" + WithSizeField("12.345 ") +
           "\r\n" + WithSizeField("   12.5") + "\r\n",
       {.lines = 4,
        .separated_sizes = 2,
        .first_separated_line = 2,
        .first_separated_field = "  1,234",
        .separated_counted_bytes = 1 + 12.345,
        .separated_meant_bytes = 1234 + 12345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListingTotals totals = Scan(c.listing);
    const ListingTotals& expected = c.expected;
    EXPECT_EQ(totals.lines, expected.lines);
    EXPECT_EQ(totals.bare_line_feeds, expected.bare_line_feeds);
    EXPECT_EQ(totals.first_bare_line_feed_line,
              expected.first_bare_line_feed_line);
    EXPECT_EQ(totals.mark, expected.mark);
    EXPECT_EQ(totals.unmarked_file_change, expected.unmarked_file_change);
    EXPECT_EQ(totals.unmarked_byte_change, expected.unmarked_byte_change);
    EXPECT_EQ(totals.separated_sizes, expected.separated_sizes);
    EXPECT_EQ(totals.first_separated_line, expected.first_separated_line);
    EXPECT_EQ(totals.first_separated_field, expected.first_separated_field);
    // The counted sizes include a fraction, 1 + 12.345, so rounding in the last places is allowed;
    // the meant sizes are whole and must match exactly.
    EXPECT_DOUBLE_EQ(totals.separated_counted_bytes,
                     expected.separated_counted_bytes);
    EXPECT_EQ(totals.separated_meant_bytes, expected.separated_meant_bytes);
  }
}

TEST_F(ListingScanTest, MissingListing) {
  try {
    // Nothing was added, so not even the folder "L" exists, and the disk answers that the path is
    // missing rather than the file.
    ScanListing(files_, "L/DIR7");
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.message(), Message::kPathNotFound);
    EXPECT_EQ(error.site(), Site::kListingOpen);
    EXPECT_EQ(error.status().path, "L/DIR7");
  }
}

TEST(RoundToKilobytesTest, Boundaries) {
  // The half goes up below zero as well: -500 gives floor(0 / 1000) = 0, while -501 gives floor(-1
  // / 1000) = -1.
  const std::pair<double, double> cases[] = {
      {0, 0},      {499, 0},    {500, 1},          {1499, 1},
      {1499.9, 1}, {1500, 2},   {-500, 0},         {-501, -1},
      {-1500, -1}, {-1501, -2}, {99999499, 99999}, {99999500, 100000},
  };
  for (const auto& [bytes, kilobytes] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(RoundToKilobytes(bytes), kilobytes);
  }
}

}  // namespace
}  // namespace dirhead
