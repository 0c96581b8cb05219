// The built dirhead, run in scratch folders: the bytes it leaves on disk and
// on standard output, and its exit status.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_runner.h"
#include "testing/jq.h"

namespace dirhead::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every failure report is expected in this exact shape: a leading CR LF, two blanks before "at
// address" and a closing CR LF. The leading line end matters when progress lines came before it,
// because a blank line then separates the two.
std::string Report(const std::string& message, const std::string& location) {
  return "\r\n" + message + " in module DIRHEAD  at address " + location +
         "\r\n";
}

// Two blanks stand between the label and the path. The label is 21 characters, so this one-line
// form holds for paths of up to 59 characters; the scenario with a 60-character path spells out
// the broken line itself.
std::string Progress(const std::string& path) {
  return "Creating & Updating  " + path + "\r\n";
}

// A listing line: a 12-character name, the size right-aligned in columns
// 15 to 21, a date and a description.
std::string FileLine(const std::string& name, long size) {
  // The name is padded to 14 characters, or cut to 14 if longer, so that the size field starts in
  // column 15. "FILE0.ZIP" has 9 characters and gets 5 blanks.
  std::string line = name;
  line.resize(14, ' ');
  const std::string digits = std::to_string(size);
  // The size is padded to 7 characters: 1714 gets 3 blanks and ends in column 21. The std::min
  // keeps the unsigned subtraction from wrapping for a size of 8 digits or more, which gets no
  // padding and pushes the rest of the line to the right.
  line +=
      std::string(7 - std::min<std::size_t>(7, digits.size()), ' ') + digits;
  return line + "  12-01-26  A file worth having\r\n";
}

// Builds a listing whose count and total are easy to predict. The first line and the continuation
// lines must not count as files: Listing(7, 1714) is 15 lines long but is expected to give 7 files
// and 7 * 1714 = 11998 bytes, shown as 12 kB.
std::string Listing(int files, long size) {
  std::string listing = "% Uploaded this month\r\n";
  for (int i = 0; i < files; ++i) {
    // The sizes add up to files * size. A kilobyte is 1000 bytes in the expected values: 10000
    // files of 10000 bytes give 100,000 kB, where 1024 would give 97,656.
    listing += FileLine("FILE" + std::to_string(i) + ".ZIP", size);
    listing += "                               continued description\r\n";
  }
  return listing;
}

// Today's local date in the form the header carries, MM-DD-YYYY. That is 10 characters, the length
// that ExpectedHeader replaces and Check cuts out.
std::string Today() {
  const std::tm local = LocalNow();
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

// Reads the stored header of a scheme, named in capitals. If the file cannot be opened the result
// is an empty string, and the first replace in ExpectedHeader then throws std::out_of_range, so
// the test fails rather than comparing against nothing.
std::string Golden(const std::string& scheme) {
  // Binary mode keeps the CR LF pairs as two bytes on Windows as well; text mode would drop the
  // CRs there and shift every offset that LineOffset computes.
  std::ifstream in(std::string(DIRHEAD_GOLDEN_DIR) + "/" + scheme + ".HED",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Stored column (1-based, codes counted) of a header line.
struct Field {
  // Lines count from 1 as columns do: LineOffset(1) is 0.
  int line;
  int column;
  // Replaces exactly as many bytes as it has and is not padded, so what the stored header has
  // after it stays visible. An empty text changes nothing.
  std::string text;
};

// Offset of a header line in a 791-byte header file.
std::size_t LineOffset(int line) {
  // Line lengths without their line ends. They add up to 777, and 7 CR LF pairs bring that to the
  // 791 bytes that the tests require of a header.
  constexpr std::size_t kLengths[] = {107, 111, 107, 107, 107, 131, 107};
  std::size_t offset = 0;
  for (int i = 0; i < line - 1; ++i) {
    offset += kLengths[i] + 2;
  }
  return offset;
}

// The date starts at offset 549 + 89 - 1 = 637. Check reads it from there and ExpectedHeader
// writes it there, so both must use the same pair of constants.
constexpr int kDateLine = 6;
constexpr int kDateColumn = 89;

// Lays the fields over the stored header in the order given, so where two overlap the later one
// wins; the date goes on last. Each replacement swaps equal lengths, which keeps the offsets of
// the following ones valid.
std::string ExpectedHeader(const std::string& scheme,
                           const std::vector<Field>& fields,
                           const std::string& date) {
  std::string header = Golden(scheme);
  for (const Field& field : fields) {
    header.replace(LineOffset(field.line) + field.column - 1, field.text.size(),
                   field.text);
  }
  header.replace(LineOffset(kDateLine) + kDateColumn - 1, 10, date);
  return header;
}

// The fields of a plain header: titles, number, description, count, kB.
std::vector<Field> Fields(const std::string& title_1,
                          const std::string& title_2, const std::string& number,
                          const std::string& description,
                          const std::string& count_text,
                          const std::string& kilobyte_text) {
  // The titles start 19 columns apart, so a first title of 20 characters reaches one column into
  // the second. The count is 4 characters wide and the kilobytes are 6, and callers pass both
  // already padded, such as "   7" and "    12".
  return {{2, 34, title_1},     {2, 53, title_2},    {4, 45, number},
          {4, 49, description}, {6, 43, count_text}, {6, 65, kilobyte_text}};
}

// An empty scheme makes Check compare the whole file with content, as for COUNT. Otherwise the
// fields are laid over the stored header of that scheme and content is ignored.
struct ExpectedFile {
  std::string name;
  std::string scheme;  // empty: `fields` holds the whole content
  std::vector<Field> fields;
  std::string content;
};

// One run and what it must leave behind. An empty configuration means that no ZEB.CFG is put in
// the folder at all, so a ZEB.CFG of zero bytes cannot be expressed here.
struct Scenario {
  const char* what;
  std::string configuration;
  std::map<std::string, std::string> files;
  std::vector<std::string> arguments;
  int exit_status;
  std::string output;
  std::vector<ExpectedFile> expected;
  // Compared as a whole with folder.Names(), so the order counts and the input files belong in it
  // too. An empty list skips the comparison.
  std::vector<std::string> names;  // every file afterwards
  // Checked only when exit_status is 0; after a failure Check wants exactly one line on the
  // standard error instead.
  int warning_lines = 0;           // on the standard error of a normal end
};

std::string Config(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// Longer than the title field in the header. Its first 20 characters are expected when the second
// title is empty, but 19 when a second title covers column 53.
const std::string kTitle25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
// The header is expected to keep the first 32 characters, up to and including the comma, and the
// cut costs one warning.
const std::string kDescription40 = "Forty characters of description, exactly";

std::vector<Scenario> Scenarios() {
  // COUNT holds the same padded texts as the header fields, one on each line: 4 characters for the
  // files and 6 for the kilobytes.
  const std::string count_7_12 = "   7\r\n    12\r\n";
  std::map<std::string, std::string> ten_listings;
  std::string ten_config = "10\r\n";
  for (int j = 1; j <= 10; ++j) {
    // Directory j gets j files of 1000 bytes, so its count and its kilobytes are both j and a
    // mix-up between directories would show.
    ten_listings["L/DIR" + std::to_string(j)] = Listing(j, 1000);
    ten_config += "Area " + std::to_string(j) + "\r\n";
  }
  // The rest of the configuration has to follow the ten descriptions, since lines are told apart
  // by position alone.
  ten_config += Config({"L/", "Title", "", "cyan"});

  // With this prefix "/DIR1.HED" makes a path of 59 characters and "/DIR10.HED" one of 60. After
  // the 21-character label that is 80 and 81 columns, the two sides of an 80-column line.
  const std::string prefix_50(50, 'p');
  // The failing cases pin down the order of the work. An unmatched scheme still leaves COUNT but
  // no header, so COUNT is written first. A missing second listing leaves the header and COUNT of
  // directory 1, and directory 3 is not reached. COUNT holds the last directory's numbers, not a
  // total: after directories 1 to 10 it says 10, where a sum would be 55. Numbers too wide for
  // their fields stand in full behind a % in COUNT, but are cut in the header, "%10000" to "%100".
  return {
      {"no ZEB.CFG",
       "",
       {},
       {},
       1,
       Report("File not found", "0100:0010"),
       {},
       {}},
      {"no directories",
       Config({"0", "", "T1", "T2", "BLUE"}),
       {},
       {},
       0,
       "",
       {},
       {"ZEB.CFG"}},
      {"negative count",
       Config({"-1"}),
       {},
       {},
       1,
       Report("Subscript out of range", "0100:0050"),
       {},
       {"ZEB.CFG"}},
      {"count too large",
       Config({"40000"}),
       {},
       {},
       1,
       Report("Overflow", "0100:0040"),
       {},
       {"ZEB.CFG"}},
      {"arguments that are no options change nothing (-w: not even the "
       "standard error)",
       Config({"0"}),
       {},
       {"old", "-w", "arguments"},
       0,
       "",
       {},
       {"ZEB.CFG"}},
      {"one directory",
       Config(
           {"1", "Utilities", "AREA/", "Welcome", "Updated nightly", "Blue"}),
       {{"AREA/DIR1", Listing(7, 1714)}},
       {},
       0,
       Progress("AREA/DIR1.HED"),
       {{"AREA/DIR1.HED", "BLUE",
         Fields("Welcome", "Updated nightly", "1", "Utilities", "   7",
                "    12"),
         ""},
        {"COUNT", "", {}, count_7_12}},
       {"AREA/DIR1", "AREA/DIR1.HED", "COUNT", "ZEB.CFG"}},
      {"backslash prefix",
       Config({"1", "Utilities", "AREA\\", "Welcome", "", "RED"}),
       {{"AREA/DIR1", Listing(7, 1714)}},
       {},
       0,
       Progress("AREA\\DIR1.HED"),
       {{"AREA/DIR1.HED", "RED",
         Fields("Welcome", "", "1", "Utilities", "   7", "    12"), ""}},
       {"AREA/DIR1", "AREA/DIR1.HED", "COUNT", "ZEB.CFG"}},
      {"long titles, empty second title",
       Config({"1", "D", "", kTitle25, "", "GREEN"}),
       {{"DIR1", ""}},
       {},
       0,
       Progress("DIR1.HED"),
       {{"DIR1.HED", "GREEN",
         Fields(kTitle25.substr(0, 20), "", "1", "D", "   0", "     0"), ""}},
       {"COUNT", "DIR1", "DIR1.HED", "ZEB.CFG"},
       1},
      {"long titles overlap at column 53",
       Config({"1", "D", "", kTitle25, std::string(30, 't'), "MAGENTA"}),
       {{"DIR1", ""}},
       {},
       0,
       Progress("DIR1.HED"),
       {{"DIR1.HED", "MAGENTA",
         Fields(kTitle25.substr(0, 19), std::string(26, 't'), "1", "D", "   0",
                "     0"),
         ""}},
       {"COUNT", "DIR1", "DIR1.HED", "ZEB.CFG"},
       2},
      {"description of 40 then of 5",
       Config({"2", kDescription40, "Short", "", "T", "", "BROWN"}),
       {{"DIR1", ""}, {"DIR2", ""}},
       {},
       0,
       Progress("DIR1.HED") + Progress("DIR2.HED"),
       {{"DIR1.HED", "BROWN",
         Fields("T", "", "1", kDescription40.substr(0, 32), "   0", "     0"),
         ""},
        {"DIR2.HED", "BROWN", Fields("T", "", "2", "Short", "   0", "     0"),
         ""}},
       {"COUNT", "DIR1", "DIR1.HED", "DIR2", "DIR2.HED", "ZEB.CFG"},
       1},
      {"directories 9 then 10",
       ten_config,
       ten_listings,
       {},
       0,
       [] {
         // One progress line is expected for each directory, in number order, so 10 follows 9 and
         // not 1 as it would in a sort by name.
         std::string output;
         for (int j = 1; j <= 10; ++j) {
           output += Progress("L/DIR" + std::to_string(j) + ".HED");
         }
         return output;
       }(),
       {{"L/DIR9.HED", "CYAN",
         Fields("Title", "", "9", "Area 9", "   9", "     9"), ""},
        {"L/DIR10.HED", "CYAN",
         Fields("Title", "", "10", "Area 10", "  10", "    10"), ""},
        {"COUNT", "", {}, "  10\r\n    10\r\n"}},
       {}},
      {"count and kilobytes wider than their fields",
       Config({"1", "Big", "", "T", "", "SILVER"}),
       {{"DIR1", Listing(10000, 10000)}},
       {},
       0,
       Progress("DIR1.HED"),
       {{"DIR1.HED", "SILVER", Fields("T", "", "1", "Big", "%100", "%100,0"),
         ""},
        {"COUNT", "", {}, "%10000\r\n%100,000\r\n"}},
       {"COUNT", "DIR1", "DIR1.HED", "ZEB.CFG"},
       2},
      {"longer header file replaced",
       Config({"1", "D", "", "T", "", "red"}),
       {{"DIR1", ""},
        {"DIR1.HED", std::string(5000, 'x')},
        {"COUNT", std::string(300, 'c')}},
       {},
       0,
       Progress("DIR1.HED"),
       {{"DIR1.HED", "RED", Fields("T", "", "1", "D", "   0", "     0"), ""},
        {"COUNT", "", {}, "   0\r\n     0\r\n"}},
       {"COUNT", "DIR1", "DIR1.HED", "ZEB.CFG"}},
      {"unmatched scheme",
       Config({"1", "D", "", "T", "", "BLUE "}),
       {{"DIR1", Listing(7, 1714)}},
       {},
       1,
       Report("Illegal function call", "0300:0010"),
       {{"COUNT", "", {}, count_7_12}},
       {"COUNT", "DIR1", "ZEB.CFG"}},
      {"59- and 60-character header paths",
       Config({"10", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
               prefix_50 + "/", "T", "", "Blue"}),
       [&] {
         // Empty listings are enough here, since this case looks at the progress output and not at
         // the headers.
         std::map<std::string, std::string> files;
         for (int j = 1; j <= 10; ++j) {
           files[prefix_50 + "/DIR" + std::to_string(j)] = "";
         }
         return files;
       }(),
       {},
       0,
       [&] {
         std::string output;
         for (int j = 1; j <= 9; ++j) {
           output += Progress(prefix_50 + "/DIR" + std::to_string(j) + ".HED");
         }
         // The tenth path would end in column 81, so it is expected whole on a line of its own,
         // with the label and its two blanks left on the line before.
         return output + "Creating & Updating  \r\n" + prefix_50 +
                "/DIR10.HED\r\n";
       }(),
       {},
       {}},
      {"directory 2's listing missing among three",
       Config({"3", "A", "B", "C", "", "T", "", "Blue"}),
       {{"DIR1", Listing(7, 1714)}, {"DIR3", Listing(1, 1)}},
       {},
       1,
       Progress("DIR1.HED") + Report("File not found", "0200:0020"),
       {{"DIR1.HED", "BLUE", Fields("T", "", "1", "A", "   7", "    12"), ""},
        {"COUNT", "", {}, count_7_12}},
       {"COUNT", "DIR1", "DIR1.HED", "DIR3", "ZEB.CFG"}},
  };
}

// Runs one scenario in a fresh folder, then checks the exit status, both output streams, the
// contents of the expected files and the list of names. Most checks are EXPECTs, so one failure
// still lets the others report.
void Check(const Scenario& scenario) {
  ScratchFolder folder;
  if (!scenario.configuration.empty()) {
    folder.Put("ZEB.CFG", scenario.configuration);
  }
  for (const auto& [name, bytes] : scenario.files) {
    folder.Put(name, bytes);
  }
  // The date is taken on both sides of the run, because midnight may pass while the program works
  // and either day is then right.
  const std::string before = Today();
  const RunResult result = RunDirhead(folder.path(), scenario.arguments);
  const std::string after = Today();

  EXPECT_EQ(result.exit_status, scenario.exit_status);
  EXPECT_EQ(result.output, scenario.output);
  // Nothing on the standard error after a normal end but its warnings;
  // one line after a failure.
  if (scenario.exit_status == 0) {
    // Each line has to be a warning, so a stray message fails the test even if the number of lines
    // happens to fit.
    std::istringstream lines(result.error_output);
    int warning_lines = 0;
    for (std::string line; std::getline(lines, line); ++warning_lines) {
      EXPECT_THAT(line, StartsWith("dirhead: warning: "));
    }
    EXPECT_EQ(warning_lines, scenario.warning_lines) << result.error_output;
  } else {
    EXPECT_THAT(result.error_output, StartsWith("dirhead: "));
    // One line end in the text, together with the check that the text ends in one, means exactly
    // one complete line.
    EXPECT_EQ(std::count(result.error_output.begin(), result.error_output.end(),
                         '\n'),
              1);
    EXPECT_THAT(result.error_output, EndsWith("\n"));
  }
  for (const ExpectedFile& expected : scenario.expected) {
    SCOPED_TRACE(expected.name);
    const std::string actual = folder.Get(expected.name);
    if (expected.scheme.empty()) {
      EXPECT_EQ(actual, expected.content);
      continue;
    }
    // Has to be an ASSERT: the substr below throws if the file is shorter than its start offset,
    // as a missing header could be. It leaves Check alone, so the caller goes on with its next
    // scenario.
    ASSERT_EQ(actual.size(), 791U);
    const std::string date =
        actual.substr(LineOffset(kDateLine) + kDateColumn - 1, 10);
    // The date found in the file must be one of the two days. It then goes into the expected
    // header, so the comparison below covers every other byte without depending on the clock.
    EXPECT_TRUE(date == before || date == after) << date;
    EXPECT_EQ(actual, ExpectedHeader(expected.scheme, expected.fields, date));
  }
  if (!scenario.names.empty()) {
    EXPECT_EQ(folder.Names(), scenario.names);
  }
}

// The trace names the scenario in every failure message; without it a failure inside Check would
// point at the same few lines for the whole table.
TEST(BinaryTest, Scenarios) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.what);
    Check(scenario);
  }
}

// Three spellings of each name must load the scheme: BLUE, Blue and blue. Any of them must give
// the header stored under the name in capitals.
TEST(BinaryTest, EverySchemeNameLoadsItsScheme) {
  const char* const schemes[] = {"BLUE",    "GREEN", "CYAN",  "RED",
                                 "MAGENTA", "BROWN", "SILVER"};
  for (const std::string scheme : schemes) {
    const std::string capitalised = scheme.substr(0, 1) + [&] {
      std::string rest = scheme.substr(1);
      // Lowers a letter by its distance from 'A', which needs input in plain capitals; the names
      // in schemes are nothing else.
      for (char& c : rest) c = static_cast<char>(c - 'A' + 'a');
      return rest;
    }();
    std::string lower = capitalised;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    // Each spelling runs in its own folder, because Check makes a new one, so a header left by the
    // spelling before cannot hide a failure.
    for (const std::string& name : {scheme, capitalised, lower}) {
      SCOPED_TRACE(name);
      Check({"scheme",
             Config({"1", "Files", "", "Title", "", name}),
             {{"DIR1", Listing(7, 1714)}},
             {},
             0,
             Progress("DIR1.HED"),
             {{"DIR1.HED", scheme,
               Fields("Title", "", "1", "Files", "   7", "    12"), ""}},
             {}});
    }
    // All capitals but the first letter: a near miss loads nothing.
    std::string near_miss = capitalised;
    // Puts the capitals back from the second letter on: "Blue" becomes "BLUE", and the lower-case
    // first letter set after the loop makes it "bLUE".
    for (std::size_t i = 1; i < near_miss.size(); ++i) {
      near_miss[i] = scheme[i];
    }
    near_miss[0] = lower[0];
    SCOPED_TRACE(near_miss);
    // The list of names matters here: COUNT is there but DIR1.HED is not, so a scheme that fails
    // to match leaves no half-made header.
    Check({"near miss",
           Config({"1", "Files", "", "Title", "", near_miss}),
           {{"DIR1", ""}},
           {},
           1,
           Report("Illegal function call", "0300:0010"),
           {},
           {"COUNT", "DIR1", "ZEB.CFG"}});
  }
}

// The folder is left empty so that the run fails at once on ZEB.CFG, which is the quickest way to
// the prompt.
TEST(BinaryTest, KeyWaitOnATerminal) {
  if (kWindows) {
    GTEST_SKIP() << "needs a pseudo-terminal to type into; a Windows "
                    "console cannot be driven from a test under wine";
  }
  ScratchFolder folder;
  // The runner is given the prompt to look for and the key to type. The expected output has no 'k'
  // in it, which is how an echoed key would show.
  const RunResult result = RunDirheadOnTerminal(
      folder.path(), "Hit any key to return to system", 'k');
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.waited_for_key);
  // The screen is cleared through the terminal, then the report, the
  // diagnosis (the standard error is the terminal too), the prompt, and
  // after the key (not echoed) a line end.
  EXPECT_EQ(result.output,
            "\x1b[H\x1b[2J" + Report("File not found", "0100:0010") +
                "dirhead: ZEB.CFG: File not found; dirhead reads ZEB.CFG in "
                "the current folder: start it in the folder that holds it\n"
                "\r\nHit any key to return to system\r\n");
}

TEST(BinaryTest, ScreenClearedOnlyForOutputToTheTerminal) {
  if (kWindows) {
    GTEST_SKIP() << "needs a pseudo-terminal; the Windows console is in "
                    "docs/platforms.md's list of what only Windows can show";
  }
  ScratchFolder folder;
  folder.Put("ZEB.CFG", Config({"1", "Files", "", "Title", "", "Blue"}));
  folder.Put("DIR1", Listing(1, 10));
  // The shell sends the standard output to a file while the standard error stays on the terminal.
  // With exec the program takes the shell's place, so the exit status is its own.
  const RunResult result =
      RunShellOnTerminal(folder.path(), "exec \"$DIRHEAD\" > log");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");  // what the terminal got
  // An exact comparison, so escape codes for clearing the screen would show here if they had gone
  // to the file instead of the terminal.
  EXPECT_EQ(folder.Get("log"), Progress("DIR1.HED"));
}

// A folder that a run would change in every file it has.
void PutWholeSetUp(const ScratchFolder& folder) {
  // A valid configuration, so nothing but the options under test can keep a run from writing. Both
  // outputs already exist with contents that no run would produce, which makes any write visible.
  folder.Put("ZEB.CFG", Config({"1", "Files", "lists/", "Title", "", "Red"}));
  folder.Put("lists/DIR1", Listing(3, 700));
  folder.Put("lists/DIR1.HED", "old header");
  folder.Put("COUNT", "old count");
}

TEST(BinaryTest, HelpAndVersionTouchNothing) {
  const std::string version = std::string("dirhead ") + DIRHEAD_VERSION + "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"--help", "Usage: dirhead "},
      {"-h", "Usage: dirhead "},
      {"--version", version},
  };
  // The start of the output is compared, as the help text is long; the version is compared in full
  // after the loop.
  for (const auto& [argument, start] : cases) {
    SCOPED_TRACE(argument);
    ScratchFolder folder;
    PutWholeSetUp(folder);
    const RunResult result = RunDirhead(folder.path(), {argument});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.output, StartsWith(start));
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(folder.Get("lists/DIR1.HED"), "old header");
    EXPECT_EQ(folder.Get("COUNT"), "old count");
    EXPECT_THAT(folder.Names(), ElementsAre("COUNT", "ZEB.CFG", "lists/DIR1",
                                            "lists/DIR1.HED"));
  }
  // These runs have no ZEB.CFG, so help and version must not depend on one. The temporary folder
  // lives until the end of the full expression, and so is still there while the program runs in
  // it.
  EXPECT_EQ(RunDirhead(ScratchFolder().path(), {"--version"}).output, version);
  EXPECT_THAT(RunDirhead(ScratchFolder().path(), {"--help"}).output,
              HasSubstr("man dirhead"));
}

TEST(BinaryTest, HelpOnATerminalNeitherClearsNorWaits) {
  if (kWindows) {
    GTEST_SKIP() << "needs a pseudo-terminal; the Windows console is in "
                    "docs/platforms.md's list of what only Windows can show";
  }
  ScratchFolder folder;
  const RunResult result =
      RunShellOnTerminal(folder.path(), "exec \"$DIRHEAD\" --help");
  EXPECT_EQ(result.exit_status, 0);
  // Starting with the usage line also rules out a cleared screen, since the escape codes would
  // come before it.
  EXPECT_THAT(result.output, StartsWith("Usage: dirhead "));
  EXPECT_THAT(result.output, Not(HasSubstr("Hit any key")));
}

// Turns a folder into one comparable value, with entries such as "COUNT=old count". Comparing two
// of them catches a file that was added, removed, renamed or changed.
std::vector<std::string> NamesAndBytes(const ScratchFolder& folder) {
  std::vector<std::string> files;
  for (const std::string& name : folder.Names()) {
    files.push_back(name + "=" + folder.Get(name));
  }
  return files;
}

TEST(BinaryTest, RefusedOptionsTouchNothing) {
  // A refused option gives exit status 2, where a run that fails gives 1. An abbreviation must fit
  // a single option: --d fits two and is refused, while --dry is accepted in DryRunWritesNothing.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dryrun"}, "unknown option '--dryrun' (did you mean --dry-run?)"},
      {{"-dry-run"}, "unknown option '-dry-run' (did you mean --dry-run?)"},
      {{"--d"},
       "option '--d' is ambiguous: it may be --directory or --dry-run"},
      {{"-v"}, "unknown option '-v'"},
      {{"-n", "--help"}, "--help takes no other argument"},
      {{"-hn"}, "-h takes no other argument"},
      {{"--json"}, "option '--json' is for a dry run only: give -n with it"},
      {{"-C"}, "option '-C' needs a folder"},
      {{"-"}, "'-' is no option (a file name here means nothing)"},
  };
  for (const auto& [arguments, what] : cases) {
    // Takes the first argument as the label, so each case needs at least one.
    SCOPED_TRACE(arguments.front());
    ScratchFolder folder;
    PutWholeSetUp(folder);
    const std::vector<std::string> before = NamesAndBytes(folder);
    const RunResult result = RunDirhead(folder.path(), arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error_output,
              "dirhead: " + what + "; dirhead --help lists the options\n");
    // Checked for every case, because options must be refused before ZEB.CFG is acted on.
    EXPECT_EQ(NamesAndBytes(folder), before);
  }
  if (!kWindows) {
    // Not even the screen is cleared.
    ScratchFolder folder;
    PutWholeSetUp(folder);
    // A value given to an option that takes none is refused as well. Looking for a bare escape
    // character covers any control sequence, not just the one that clears the screen.
    const RunResult result =
        RunShellOnTerminal(folder.path(), "exec \"$DIRHEAD\" --dry-run=no");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_THAT(result.output, Not(HasSubstr("\x1b")));
    EXPECT_EQ(folder.Get("lists/DIR1.HED"), "old header");
  }
}

TEST(BinaryTest, DirectoryOption) {
  ScratchFolder area;
  PutWholeSetUp(area);
  ScratchFolder elsewhere;
  // Both spellings of the option work on the same area folder, so the second run replaces the
  // header that the first one wrote.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-C", area.path()},
        std::vector<std::string>{"--directory=" + area.path()}}) {
    const RunResult result = RunDirhead(elsewhere.path(), arguments);
    EXPECT_EQ(result.exit_status, 0);
    // The path is printed as the configuration gives it, relative to the chosen folder, and the -C
    // folder does not appear in it.
    EXPECT_EQ(result.output, Progress("lists/DIR1.HED"));
    EXPECT_EQ(area.Get("lists/DIR1.HED").size(), 791U);
    EXPECT_TRUE(elsewhere.Names().empty());
  }
  // A folder that cannot be entered: one line, nothing written anywhere.
  const RunResult missing =
      RunDirhead(elsewhere.path(), {"-C", area.Path("nowhere")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.output, "");
  // The reason after the colon is left out of the comparison; the fixed ending with the hint is
  // checked next.
  EXPECT_THAT(missing.error_output, HasSubstr("nowhere: "));
  EXPECT_THAT(missing.error_output,
              EndsWith("; -C names the folder to run in, the one that holds "
                       "ZEB.CFG\n"));
  EXPECT_TRUE(elsewhere.Names().empty());
  // A folder named as an argument is warned of, and named in the hint.
  const RunResult operand = RunDirhead(elsewhere.path(), {area.path()});
  // The run stays in the elsewhere folder, which has no ZEB.CFG, so it fails after the warning.
  // The standard error therefore holds both the warning and the diagnosis.
  EXPECT_EQ(operand.exit_status, 1);
  EXPECT_THAT(operand.error_output,
              StartsWith("dirhead: '" + area.path() +
                         "' is ignored: options begin with -\n"));
  EXPECT_THAT(operand.error_output,
              HasSubstr("but arguments do not choose the folder: run dirhead "
                        "-C "));
}

TEST(BinaryTest, EachDirectoryOptionIsTakenFromTheOneBefore) {
  ScratchFolder top;
  top.Put("area/ZEB.CFG", Config({"1", "Files", "lists/", "Title", "", "Red"}));
  top.Put("area/lists/DIR1", Listing(3, 700));
  // A decoy where the second -C alone would lead.
  top.Put("area/area/ZEB.CFG", "0\r\n");
  // The steps are area, then area/lists, then back up to area, where the right ZEB.CFG is. If each
  // -C started again from the first folder, ".." would lead out of top altogether.
  const RunResult chained =
      RunDirhead(top.path(), {"-C", "area", "-C", "lists", "-C", "..", "-n"});
  EXPECT_EQ(chained.exit_status, 0) << chained.error_output;
  // Three files of 700 bytes make 2100 bytes, shown as 2 kB. This is a dry run, so the header is
  // still missing for the run below to create.
  EXPECT_EQ(chained.output,
            "lists/DIR1.HED: 3 files, 2 kB, would be created\n"
            "1 header would be created\n");
  ScratchFolder elsewhere;
  // A full path replaces what came before it, so top wins over elsewhere, and "-Carea" with its
  // value attached is then taken from top.
  const RunResult run = RunDirhead(
      elsewhere.path(),
      {"-C", elsewhere.path(), "--directory=" + top.path(), "-Carea"});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, Progress("lists/DIR1.HED"));
  EXPECT_EQ(top.Get("area/lists/DIR1.HED").size(), 791U);
  EXPECT_TRUE(elsewhere.Names().empty());
  // The folder the chain makes is the one the failure names.
  const RunResult missing =
      RunDirhead(elsewhere.path(), {"-C", top.path(), "-C", "nowhere"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.output, "");
  // The message has to give the joined path and not just the last argument, or the user could not
  // tell which folder was tried.
  EXPECT_THAT(missing.error_output, StartsWith("dirhead: " + top.path()));
  EXPECT_THAT(missing.error_output, HasSubstr("nowhere: "));
  EXPECT_EQ(std::count(missing.error_output.begin(), missing.error_output.end(),
                       '\n'),
            1);
}

TEST(BinaryTest, AWordWithoutADashIsWarnedOfAndTheRunGoesOn) {
  ScratchFolder folder;
  PutWholeSetUp(folder);
  const RunResult result = RunDirhead(folder.path(), {"dry-run"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, Progress("lists/DIR1.HED"));
  // This line has no "warning: " in it, so Check would not accept it as a warning. The scenario
  // with such words also passes -w and expects an empty standard error.
  EXPECT_EQ(result.error_output,
            "dirhead: 'dry-run' is ignored: options begin with -\n");
  EXPECT_EQ(folder.Get("lists/DIR1.HED").size(), 791U);
}

TEST(BinaryTest, DryRunWritesNothing) {
  ScratchFolder folder;
  // Directory 2 gets no listing. A real run would stop there, but the dry run has to go on and
  // report directory 3 as well.
  folder.Put("ZEB.CFG", Config({"3", "One", "Two", "Three", "lists/", "Title",
                                "", "Red"}));
  folder.Put("lists/DIR1", Listing(3, 700));
  folder.Put("lists/DIR3", Listing(2, 1500));
  folder.Put("lists/DIR1.HED", "old header");
  folder.Put("COUNT", "old count");
  const std::vector<std::string> before = NamesAndBytes(folder);
  for (const char* option : {"-n", "--dry-run", "--dry"}) {
    const RunResult result = RunDirhead(folder.path(), {option});
    // The exit status is 1 because a real run would fail, even though the dry run itself got to
    // the end.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output,
              "lists/DIR1.HED: 3 files, 2 kB, is not a header of this "
              "scheme, would be replaced\n"
              "lists/DIR3.HED: 2 files, 3 kB, would be created\n"
              "1 header would change, 1 would be created, 1 directory "
              "would fail\n");
    EXPECT_THAT(result.error_output,
                StartsWith("dirhead: lists/DIR2: File not found"));
    EXPECT_THAT(result.error_output,
                EndsWith("dirhead: a run would stop at directory 2; 1 "
                         "directory would fail, reported above\n"));
    // Inside the loop, so that a write by one spelling of the option is not blamed on the next.
    EXPECT_EQ(NamesAndBytes(folder), before);
  }
}

TEST(BinaryTest, KeepGoingSkipsAFailingDirectory) {
  ScratchFolder folder;
  folder.Put("ZEB.CFG", Config({"3", "One", "Two", "Three", "lists/", "Title",
                                "", "Red"}));
  folder.Put("lists/DIR1", Listing(3, 700));
  folder.Put("lists/DIR3", Listing(2, 1500));
  folder.Put("lists/DIR2.HED", "old header");
  // The reference folder differs in that its second listing exists but is empty, so an ordinary
  // run gets through all three directories. Its results are then what -k must produce for the
  // directories it does not skip.
  ScratchFolder reference;
  reference.Put("ZEB.CFG", folder.Get("ZEB.CFG"));
  reference.Put("lists/DIR1", folder.Get("lists/DIR1"));
  reference.Put("lists/DIR2", "");
  reference.Put("lists/DIR3", folder.Get("lists/DIR3"));
  // An ASSERT, because without a complete reference run the comparisons below would mean nothing.
  ASSERT_EQ(RunDirhead(reference.path()).exit_status, 0);
  const RunResult result = RunDirhead(folder.path(), {"-k"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output,
            Progress("lists/DIR1.HED") + Progress("lists/DIR3.HED"));
  EXPECT_EQ(result.error_output,
            "dirhead: lists/DIR2: File not found; the path is the listing "
            "prefix on ZEB.CFG line 5, DIR and the directory number: create "
            "the listing (an empty one lists no files: touch lists/DIR2), or "
            "correct the prefix\n"
            "dirhead: 1 directory was skipped; the other headers are "
            "written\n");
  EXPECT_EQ(folder.Get("lists/DIR1.HED"), reference.Get("lists/DIR1.HED"));
  // A skipped directory keeps its old header; it is neither emptied nor removed.
  EXPECT_EQ(folder.Get("lists/DIR2.HED"), "old header");
  EXPECT_EQ(folder.Get("lists/DIR3.HED"), reference.Get("lists/DIR3.HED"));
  // COUNT matches because directory 3 is the last one handled in both folders.
  EXPECT_EQ(folder.Get("COUNT"), reference.Get("COUNT"));
}

// The report and the JSON plan as monitoring reads them, through the
// options a unit file would give.
TEST(BinaryTest, ReportAndJsonPlanReadByJq) {
  if (!JqRuns()) {
    GTEST_SKIP() << "jq, which reads the reports, runs on POSIX only";
  }
  ScratchFolder folder;
  folder.Put("ZEB.CFG", Config({"3", "One", "Two", "Three", "lists/", "Title",
                                "", "Red"}));
  folder.Put("lists/DIR1", Listing(3, 700));
  folder.Put("lists/DIR3", Listing(2, 1500));
  // The report path is relative, and the file is read back from the scratch folder. The exit
  // status stays 1 with -k, as one directory was skipped.
  const RunResult run =
      RunDirhead(folder.path(), {"-k", "--report", "run.json"});
  EXPECT_EQ(run.exit_status, 1);
  // The filter joins the chosen values into one line, so a single string checks the totals and the
  // outcome of each directory in order.
  EXPECT_THAT(
      JqLines("[.outcome, .exit_status, .counts.created, .counts.skipped, "
              "(.directories | map(.outcome) | join(\" \"))] | join(\",\")",
              {folder.Get("run.json")}),
      testing::ElementsAre("skipped,1,2,1,created skipped created"));
  const RunResult plan = RunDirhead(folder.path(), {"-n", "--json", "-k"});
  EXPECT_EQ(plan.exit_status, 1);
  std::vector<std::string> lines;
  // The plan is one JSON value on each line, so it is split at line ends before it goes to jq.
  std::istringstream stream(plan.output);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  // The // of jq takes the right-hand side when the left is null or false. The summary has no
  // directory number, so its outcome is shown instead.
  EXPECT_THAT(JqLines("[.type, .directory // .outcome] | join(\" \")", lines),
              testing::ElementsAre("directory 1", "directory 2", "directory 3",
                                   "summary skipped"));
}

// The diagnosis on the standard error, on the real disk. The report on the
// standard output is the same as ever.
TEST(BinaryTest, Diagnoses) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string report;
    std::string diagnosis;
    bool case_sensitive_names = false;  // POSIX only
  };
  // Outside Windows "C:" is an ordinary folder name, which is why the files are put under C:/LISTS
  // in the scratch folder. The cases that use a drive prefix are marked as case-sensitive and so
  // are not run on Windows.
  const std::string one_area =
      Config({"1", "Files", "C:\\LISTS\\", "T", "", "Blue"});
  const Case cases[] = {
      {"folder in another letter case",
       {{"ZEB.CFG", Config({"1", "Files", "c:\\lists\\", "T", "", "Blue"})},
        {"C:/LISTS/DIR1", Listing(1, 1)}},
       Report("Path not found", "0200:0020"),
       "dirhead: c:\\lists\\DIR1: Path not found; letter case counts in names "
       "here: C:\\LISTS\\DIR1 exists; write the listing prefix on ZEB.CFG line "
       "3 as \"C:\\LISTS\\\"\n",
       true},
      {"listing in another letter case",
       {{"ZEB.CFG", one_area}, {"C:/LISTS/dir1", Listing(1, 1)}},
       Report("File not found", "0200:0020"),
       "dirhead: C:\\LISTS\\DIR1: File not found; letter case counts in names "
       "here: C:\\LISTS\\dir1 exists; rename it C:\\LISTS\\DIR1\n",
       true},
      {"prefix without a separator",
       {{"ZEB.CFG", Config({"1", "Files", "lists", "T", "", "Blue"})},
        {"lists/DIR1", Listing(1, 1)}},
       Report("File not found", "0200:0020"),
       "dirhead: listsDIR1: File not found; the listing prefix \"lists\" on "
       "ZEB.CFG line 3 does not end with \\ or /, so DIR follows it directly: "
       "end it with one to name a folder\n"},
      {"LF line ends",
       {{"ZEB.CFG", "1\nFiles\nlists/\nT\n\nBlue\n"},
        {"lists/DIR1", Listing(1, 1)}},
       Report("File not found", "0200:0020"),
       "dirhead: DIR1: File not found; ZEB.CFG has LF line ends, which end no "
       "line here, so the whole file is line 1: save it with CR LF line ends "
       "(unix2dos ZEB.CFG, from the dos2unix package, or sed -i "
       "'s/\\r*$/\\r/' ZEB.CFG)\n"},
      {"configuration in another letter case",
       {{"zeb.cfg", one_area}},
       Report("File not found", "0100:0010"),
       "dirhead: ZEB.CFG: File not found; letter case counts in names here: "
       "zeb.cfg exists; rename it ZEB.CFG\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kWindows && c.case_sensitive_names) {
      continue;  // Windows finds names in any letter case
    }
    ScratchFolder folder;
    for (const auto& [name, bytes] : c.files) {
      folder.Put(name, bytes);
    }
    const RunResult result = RunDirhead(folder.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, c.report);
    // Compared in full, hint included, so any change to the wording of a diagnosis has to be made
    // here too.
    EXPECT_EQ(result.error_output, c.diagnosis);
  }
}

// The same failure as in KeyWaitOnATerminal, but with the output captured instead of shown on a
// terminal, so that scripts are not held up by a prompt.
TEST(BinaryTest, NoKeyWaitWhenRedirected) {
  ScratchFolder folder;
  const RunResult result = RunDirhead(folder.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.output, ::testing::Not(HasSubstr("Hit any key")));
}

}  // namespace
}  // namespace dirhead::testing
