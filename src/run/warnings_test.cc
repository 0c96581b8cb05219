// What a run takes silently, warned of by every kind of run: each case of
// silent damage warns in a dry run and in a run, changes nothing a run
// does, and stops a strict run before it writes anything.
#include "run/warnings.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "run/strict_check.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

using Files = std::map<std::string, std::string>;

// Ends every line with CR LF, the last one too. For ZEB.CFG the lines are the count, one
// description for each directory, the prefix, the two titles and the colour.
std::string Config(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// A listing line: the name in 14 characters, the size field as given in
// the next 7, a date and a description; no line end.
std::string Line(const std::string& name, const std::string& size_field) {
  std::string line = name;
  // Pads a short name and cuts a long one, so that the size field begins at character 15 whatever
  // the name.
  line.resize(14, ' ');
  // Sets the size to the right of its field. `size_field` may have at most 7 characters: the
  // subtraction is unsigned and would wrap to a huge length beyond that.
  return line + std::string(7 - size_field.size(), ' ') + size_field +
         "  03-01-96  A file";
}

// The same joining as Config, under a name that reads well for listings.
std::string CrLf(const std::vector<std::string>& lines) {
  return Config(lines);
}

// The counterpart of CrLf for the damaged listings; the CR is all that is missing.
std::string Lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A configuration without a fault: one directory whose listing is L/DIR1, and titles of 7 and 15
// characters, which fit. Cases that damage a listing use it, so that the listing is the sole cause
// of a warning.
const std::string kOneArea =
    Config({"1", "Utilities", "L/", "Welcome", "Updated nightly", "Blue"});
// The listing without a fault, for cases that damage ZEB.CFG. Its first line begins with "%" and
// counts as no file.
const std::string kGoodListing =
    CrLf({"% Utilities", Line("A.ZIP", "1500"), Line("B.ZIP", "2500")});

// What a run leaves: its status, both outputs and every file.
struct Outcome {
  int exit_status = 0;
  std::string output;
  std::string errors;
  Files files;
};

// Builds a new platform for every call, so runs with different options start from the same files
// and can be compared.
Outcome RunOn(const Files& files, const RunOptions& options) {
  FakePlatform fake;
  for (const auto& [name, content] : files) {
    fake.files.Add(name, content);
  }
  Platform platform = fake.platform();
  Outcome outcome;
  outcome.exit_status = MainRun(platform, options, PipelinedSchedule(2));
  outcome.output = fake.console.output();
  outcome.errors = fake.console.error_output();
  // Asks the platform for its names after the run instead of going through `files`, so files the
  // run created are in the outcome as well.
  for (const std::string& name : fake.files.Names()) {
    outcome.files[name] = fake.files.Content(name);
  }
  return outcome;
}

// Three flags in a row are easy to mix up at a call: dry run, warnings, strict, in that order.
RunOptions Options(bool dry_run, bool warnings, bool strict) {
  RunOptions options;
  options.dry_run = dry_run;
  options.warnings = warnings;
  options.strict = strict;
  return options;
}

struct Case {
  const char* what;
  // The state before the run, and also what a strict run has to leave behind when it stops.
  Files files;
  // The line on the standard error of every kind of run: a warning, or
  // the diagnosis that gives it as its hint; "" for none.
  std::string line;
  // The status of the run without --strict. It is a failure just for the two wrong directory
  // counts, where a listing is not found.
  int run_status = kExitSuccess;
};

std::vector<Case> SilentDamage() {
  // Built in a loop, since a count must be large to outgrow its field: 10000 files give "%10000",
  // six characters for a field of four.
  const std::string many_files = [] {
    std::string listing;
    for (int i = 0; i < 10000; ++i) {
      listing += Line("F.ZIP", "10000") + "\r\n";
    }
    return listing;
  }();
  // An empty `line` marks a case that comes close to a fault and must stay silent, such as a title
  // of exactly 20 characters. Some literals are split in two because a \x escape takes in every
  // hexadecimal digit after it: \xE1 followed by "e" would be read as one escape. The UTF-16
  // listing is given with its length, since it holds zero bytes that would otherwise end the text.
  return {
      {"a listing with LF line ends",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1",
         Lf({"% Utilities", Line("A.ZIP", "1500"), Line("B.ZIP", "2500")})}},
       "dirhead: warning: L/DIR1 line 1: its lines end with LF alone, which "
       "ends no line here, so the listing reads as 1 line and its header "
       "shows 0 files: save it with CR LF line ends (unix2dos comes with the "
       "dos2unix package): unix2dos L/DIR1\n"},
      {"a listing with CR LF missing from most lines",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", CrLf({Line("A.ZIP", "1500")}) +
                       Lf({Line("B.ZIP", "2500"), Line("C.ZIP", "1"),
                           Line("D.ZIP", "1")})}},
       "dirhead: warning: L/DIR1 line 2: its lines end with LF alone, which "
       "ends no line here, so the listing reads as 2 lines and its header "
       "shows 2 files: save it with CR LF line ends (unix2dos comes with the "
       "dos2unix package): unix2dos L/DIR1\n"},
      {"a stray LF in a listing of CR LF lines",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", CrLf({Line("A.ZIP", "1"), Line("B.ZIP", "1") + "\nand",
                         Line("C.ZIP", "1")})}},
       ""},
      {"a listing that begins with a UTF-8 byte-order mark",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", "\xEF\xBB\xBF" + CrLf({Line("BIG.ZIP", "5888000"),
                                          Line("B.ZIP", "2500")})}},
       "dirhead: warning: L/DIR1 line 1: the listing begins with a UTF-8 "
       "byte-order mark, which shifts line 1 by three characters, so its "
       "header shows 2 files and 8 kB instead of 2 files and 5,891 kB; save "
       "it without the mark: LC_ALL=C sed -i '1s/^\\xEF\\xBB\\xBF//' L/DIR1\n"},
      {"a listing in UTF-16",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", std::string("\xFF\xFE%\0 \0x\0\r\0\n\0A\0\r\0\n\0", 16)}},
       "dirhead: warning: L/DIR1 line 1: the listing is UTF-16 text, which "
       "reads here as a file on nearly every line with its size misplaced: "
       "its header shows 2 files and 0 kB; convert it: iconv -f UTF-16 -t "
       "CP437//TRANSLIT L/DIR1 > L/DIR1.437 && mv L/DIR1.437 L/DIR1\n"},
      {"sizes with thousands separators",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", CrLf({Line("A.ZIP", "5,888"), Line("B.ZIP", "12.345"),
                         Line("C.ZIP", "2500"), Line("D.ZIP", "12.5")})}},
       "dirhead: warning: L/DIR1 line 1 (and 1 more line): the size field "
       "\"  5,888\" holds a thousands separator, but a size is read only up "
       "to a comma and a point begins a fraction, so the file counts 5 bytes "
       "instead of 5,888 and the header shows 3 kB instead of 21 kB: write "
       "sizes in digits alone: LC_ALL=C sed -i -E "
       "'s/^([^ %].{13})( *)([0-9]{1,3})[,.]([0-9]{3})([^0-9]|$)/"
       "\\1 \\2\\3\\4\\5/' L/DIR1\n"},
      {"a file line whose size field holds no digit",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", CrLf({Line("A.ZIP", "1500"), "README.TXT   see below"})}},
       "dirhead: warning: L/DIR1 line 2: the size field (characters 15 to "
       "21) of \"README.TXT   see below\" holds no digit, so the line counts "
       "as a file of 0 bytes: put the size there, or begin a line that lists "
       "no file with a blank\n"},
      {"a continuation line that begins with a tab",
       {{"ZEB.CFG", kOneArea},
        {"L/DIR1", CrLf({Line("A.ZIP", "1500"), "\t| continued"})}},
       "dirhead: warning: L/DIR1 line 2: \"^I| continued\" begins with a tab, "
       "so it counts as a file, of 0 bytes: begin a line that lists no file "
       "with a blank\n"},
      {"a title of 32 characters before a second",
       {{"ZEB.CFG",
         Config({"1", "Utilities", "L/", "Night Owl BBS of the Valley Area",
                 "Files updated nightly", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 4: title text 1 has 32 characters, "
       "but only 19 show before title text 2 begins, so the header shows "
       "\"Night Owl BBS of thFiles updated nightly\": shorten it to 19\n"},
      {"a long title alone",
       {{"ZEB.CFG", Config({"1", "Utilities", "L/",
                            "Night Owl BBS of the Valley Area", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 4: title text 1 has 32 characters, "
       "and the header shows only its first 20: \"Night Owl BBS of the\": "
       "shorten it to 20\n"},
      {"a title of 20 characters alone fits",
       {{"ZEB.CFG",
         Config({"1", "Utilities", "L/", "Night Owl BBS of the", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       ""},
      {"a second title of 30 characters",
       {{"ZEB.CFG", Config({"1", "Utilities", "L/", "Night Owl",
                            "Files updated every night, 3am", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 5: title text 2 has 30 characters, "
       "and the header shows only its first 26: \"Files updated every night"
       ",\": shorten it to 26\n"},
      {"a description of 40 characters",
       {{"ZEB.CFG", Config({"1", "Utilities for the disk, the screen, more",
                            "L/", "Welcome", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 2: the description of directory 1 "
       "has 40 characters, and the header shows only its first 32: "
       "\"Utilities for the disk, the scre\": shorten it to 32\n"},
      {"a description in Windows-1252",
       {{"ZEB.CFG", Config({"1", "\x96 \x93zip\x94 caf\xE9", "L/", "Welcome",
                            "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 2: looks like Windows-1252 text, but "
       "the headers show code page 437, so a caller sees its accented "
       "letters, quotes and dashes as other characters: convert the file: "
       "iconv -f WINDOWS-1252 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv "
       "ZEB.437 ZEB.CFG\n"},
      {"a description in UTF-8",
       {{"ZEB.CFG", Config({"1", "Caf\xC3\xA9 \xE2\x80\x93 files", "L/",
                            "Welcome", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 2: looks like UTF-8 text, but the "
       "headers show code page 437, so a caller sees each of its characters "
       "beyond ASCII as two or three others: convert the file: iconv -f "
       "UTF-8 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv ZEB.437 ZEB.CFG\n"},
      {"a title in UTF-8",
       {{"ZEB.CFG",
         Config({"1", "Utilities", "L/", "Caf\xC3\xA9", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 4: looks like UTF-8 text, but the "
       "headers show code page 437, so a caller sees each of its characters "
       "beyond ASCII as two or three others: convert the file: iconv -f "
       "UTF-8 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv ZEB.437 ZEB.CFG\n"},
      {"code page 437 is none of them",
       {{"ZEB.CFG",
         Config({"1",
                 std::string("Caf\x82 \xC9\xCD\xBB Stra\xE1") + "e 20\xF8" +
                     "C K\x94ln",
                 "L/", "\xDB\xDB Files \xDB\xDB", "\xAE new \xAF", "Blue"})},
        {"L/DIR1", kGoodListing}},
       ""},
      {"a directory count one too large",
       {{"ZEB.CFG", Config({"2", "Utilities", "L/", "Welcome", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: WelcomeDIR1: File not found; line 1 asks for 2 directories, "
       "so ZEB.CFG line 4 \"Welcome\" is taken as the listing prefix, but "
       "ZEB.CFG line 3 \"L/\" looks like it: is the count right? With that "
       "line as the prefix line 1 would be 1: sed -i '1s/[0-9][0-9]*/1/' "
       "ZEB.CFG\n",
       kExitFailure},
      {"a directory count one too small",
       {{"ZEB.CFG",
         Config({"1", "Utilities", "Games", "L/", "Welcome", "", "Blue"})},
        {"L/DIR1", kGoodListing},
        {"L/DIR2", kGoodListing}},
       "dirhead: GamesDIR1: File not found; line 1 asks for 1 directory, so "
       "ZEB.CFG line 3 \"Games\" is taken as the listing prefix, but ZEB.CFG "
       "line 4 \"L/\" looks like it: is the count right? With that line as "
       "the prefix line 1 would be 2: sed -i '1s/[0-9][0-9]*/2/' ZEB.CFG\n",
       kExitFailure},
      {"an empty ZEB.CFG",
       {{"ZEB.CFG", ""}},
       "dirhead: warning: ZEB.CFG line 1: no directory processed: ZEB.CFG is "
       "empty: line 1 holds the number of directories\n"},
      {"a ZEB.CFG that begins with a word",
       {{"ZEB.CFG", Config({"five", "Utilities", "L/", "Welcome", "", "Blue"})},
        {"L/DIR1", kGoodListing}},
       "dirhead: warning: ZEB.CFG line 1: no directory processed: \"five\" is "
       "not a number, so the count is 0: write the number of directories in "
       "digits\n"},
      {"a file count and a kilobyte total wider than their fields",
       {{"ZEB.CFG", kOneArea}, {"L/DIR1", many_files}},
       "dirhead: warning: L/DIR1: the header shows the file count "
       "\"%10000\" as \"%100\": its field holds 4 characters; split the "
       "directory\n"},
  };
}

TEST(WarningsTest, SilentDamageWarnsInEveryRunAndStopsAStrictOne) {
  for (const Case& c : SilentDamage()) {
    SCOPED_TRACE(c.what);
    // Each case goes through five runs that differ in their flags alone, so a difference between
    // two outcomes comes from a flag.
    const Outcome dry = RunOn(c.files, Options(true, true, false));
    const Outcome run = RunOn(c.files, Options(false, true, false));
    const Outcome quiet = RunOn(c.files, Options(false, false, false));
    const Outcome strict = RunOn(c.files, Options(false, true, true));
    const Outcome dry_strict = RunOn(c.files, Options(true, true, true));
    // The silent cases check that nothing is said and that --strict does not stop a run without a
    // problem.
    if (c.line.empty()) {
      EXPECT_EQ(dry.errors, "");
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(strict.exit_status, kExitSuccess);
      EXPECT_EQ(dry_strict.exit_status, dry.exit_status);
      continue;
    }
    // Looks for the line within the output, because a case may give more than one: a wrong count,
    // for one, brings the diagnosis of a listing not found.
    EXPECT_THAT(dry.errors, HasSubstr(c.line));
    EXPECT_THAT(run.errors, HasSubstr(c.line));
    // The warnings change nothing else a run does; without them a run
    // that ends normally says nothing at all.
    EXPECT_EQ(run.exit_status, c.run_status);
    // The run without warnings has to match in status, output and files; the standard error is
    // left out of the comparison, as it is meant to differ.
    EXPECT_EQ(quiet.exit_status, run.exit_status);
    EXPECT_EQ(quiet.output, run.output);
    EXPECT_EQ(quiet.files, run.files);
    // Not compared with an empty text, because the diagnosis of a failing run is still given when
    // warnings are off.
    EXPECT_THAT(quiet.errors, Not(HasSubstr("warning")));
    // A strict run writes nothing and says why.
    EXPECT_EQ(strict.exit_status, kExitFailure);
    EXPECT_EQ(strict.output, "");
    // Comparing the whole map catches a file that was created as well as one that was changed.
    EXPECT_EQ(strict.files, c.files);
    EXPECT_THAT(strict.errors, HasSubstr(c.line));
    // Matches the closing line in both its forms, ", reported above" for one problem and ", each
    // reported above" for several.
    EXPECT_THAT(strict.errors, EndsWith(" reported above\n"));
    // A dry run with --strict says what the strict run would: it would
    // stop, and end with the same line.
    EXPECT_EQ(dry_strict.exit_status, kExitFailure);
    // The flag changes the status and the last line of a dry run, but not its report.
    EXPECT_EQ(dry_strict.output, dry.output);
    EXPECT_EQ(dry_strict.files, c.files);
    // Takes the last line of each output. Searching back from size - 2 steps over the final LF,
    // and the 1 added moves from the LF before to the start of the line. If there is one line
    // alone, npos + 1 is 0 and the whole text is taken.
    EXPECT_EQ(
        dry_strict.errors.substr(
            dry_strict.errors.rfind('\n', dry_strict.errors.size() - 2) + 1),
        strict.errors.substr(
            strict.errors.rfind('\n', strict.errors.size() - 2) + 1));
  }
}

// Calls AddConfigurationWarnings directly with a configuration filled in by hand, which saves
// making over a thousand listings.
TEST(WarningsTest, NumbersWiderThanTheirField) {
  Configuration configuration;
  configuration.settings.directory_count = 1200;
  // One line is held while the count asks for 1200 descriptions, so the pass over them asks for
  // lines that are not there.
  configuration.line_count = 1;
  KeptLine count_line;
  count_line.text = "1200";
  // The length is a field of its own and does not follow from the text, so it has to be set as
  // well.
  count_line.length = 4;
  configuration.lines = {count_line};
  WarningLog log;
  AddConfigurationWarnings(configuration, &log);
  // Looks for one line among those given, as a configuration cut down this far may give others.
  EXPECT_THAT(log.Lines(),
              testing::Contains(
                  "dirhead: warning: ZEB.CFG line 1: directories 1000 to 1200 "
                  "show only the first 3 digits of their number (directory "
                  "1000 as \"100\"): keep an area to 999 directories\n"));
  configuration.settings.directory_count = 999;
  // A new log, since the old one still holds the warning about 1200 directories.
  log = WarningLog();
  AddConfigurationWarnings(configuration, &log);
  EXPECT_TRUE(log.Of(0).empty());
}

TEST(WarningsTest, OnceForEachKindWithTheOtherPlaces) {
  struct Case {
    int listings;
    // The end of the line, where the log names the files.
    std::string command;
  };
  // One, two and six listings reach the three ways of naming files: a single name, several names
  // in one call because "{}" ends the command, and the pattern, used for more than 4 files.
  const Case cases[] = {
      {1, "unix2dos L/DIR1"},
      {2, "unix2dos L/DIR1 L/DIR2"},
      {6, "unix2dos L/DIR*[0-9]"},  // every listing, those with CR LF kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listings);
    // Counts one directory more than there are damaged listings; the extra one is in order and
    // must not appear in the numbers.
    std::vector<std::string> lines = {std::to_string(c.listings + 1)};
    Files files;
    for (int j = 1; j <= c.listings + 1; ++j) {
      lines.push_back("Area " + std::to_string(j));
      // The last listing has CR LF line ends.
      files["L/DIR" + std::to_string(j)] =
          j <= c.listings ? Lf({Line("A.ZIP", "1"), Line("B.ZIP", "1")})
                          : kGoodListing;
    }
    // The prefix, titles and colour come after the last description, so they can be added only
    // when the loop is done.
    for (const char* line : {"L/", "Welcome", "", "Blue"}) {
      lines.emplace_back(line);
    }
    files["ZEB.CFG"] = Config(lines);
    // The first listing is named in the line itself, so 6 damaged listings give "5 more listings"
    // and one gives no bracket.
    const std::string others = c.listings == 1
                                   ? ""
                                   : " (and " + std::to_string(c.listings - 1) +
                                         " more listing" +
                                         (c.listings == 2 ? "" : "s") + ")";
    for (const bool dry_run : {true, false}) {
      const Outcome outcome = RunOn(files, Options(dry_run, true, false));
      // Compares the whole standard error, so a second line for the same kind would fail. The
      // header shows 1 file because both file lines run together into one, which begins with a
      // name and not with "%".
      EXPECT_EQ(outcome.errors,
                "dirhead: warning: L/DIR1 line 1" + others +
                    ": its lines end with LF alone, which ends no line here, "
                    "so the listing reads as 1 line and its header shows 1 "
                    "file: save it with CR LF line ends (unix2dos comes with "
                    "the dos2unix package): " +
                    c.command + "\n");
    }
  }
}

TEST(WarningsTest, ARunWritesThemAfterItsLastProgressLine) {
  // Two faults of different kinds: a first title that is too long, and LF line ends in L/DIR1. The
  // title's warning comes first in each case, as ZEB.CFG is looked at before the listings.
  const Files files = {
      {"ZEB.CFG", Config({"3", "One", "Two", "Three", "L/",
                          "Night Owl BBS of the Valley Area", "T2", "Blue"})},
      {"L/DIR1", Lf({Line("A.ZIP", "1"), Line("B.ZIP", "1")})},
      {"L/DIR2", kGoodListing},
      {"L/DIR3", kGoodListing}};
  const std::string title =
      "dirhead: warning: ZEB.CFG line 6: title text 1 has 32 characters";
  const std::string line_ends = "dirhead: warning: L/DIR1 line 1: its lines";
  struct Case {
    const char* what;
    // Files laid over the common ones; a name given here stands for the one above.
    Files changed;
    bool keep_going;
    // Beginnings of events, so the long warning texts need not be repeated.
    std::vector<std::string> events;  // of the console, in order
  };
  // With L/DIR2 skipped, the last progress line is that of L/DIR3; with L/DIR3 failing, it is that
  // of L/DIR2. The warnings must follow it directly and come before the count of skipped
  // directories or the diagnosis.
  const Case cases[] = {
      {"a run that ends normally",
       {},
       false,
       {"console Creating & Updating  L/DIR3.HED", "stderr " + title,
        "stderr " + line_ends}},
      {"a run that skips",
       {{"L/DIR3", ""}},
       true,
       {"console Creating & Updating  L/DIR3.HED", "stderr " + title,
        "stderr " + line_ends, "stderr dirhead: 1 directory was skipped"}},
      {"a run that fails: before its diagnosis",
       {{"ZEB.CFG",
         Config({"3", "One", "Two", "Three", "L/",
                 "Night Owl BBS of the Valley Area", "T2", "Blue"})}},
       false,
       {"console Creating & Updating  L/DIR2.HED", "stderr " + title,
        "stderr " + line_ends, "console \r\n", "console File not found",
        "console \r\n", "stderr dirhead: L/DIR3: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    for (const auto& [name, content] : files) {
      fake.files.Add(name, content);
    }
    // Added after the common files, so that the changed content is the one that counts.
    for (const auto& [name, content] : c.changed) {
      fake.files.Add(name, content);
    }
    // The word "fails" in the case's description selects this plan, so rewording the description
    // would change what is tested.
    if (std::string(c.what).find("fails") != std::string::npos) {
      fake.files.Plan({.path = "L/DIR3",
                       .op = Op::kOpenForReading,
                       .status = IoStatus::kFileNotFound});
    } else if (c.keep_going) {
      // A missing listing in the middle, so that the run has one to skip and still goes on to
      // L/DIR3.
      fake.files.Plan({.path = "L/DIR2",
                       .op = Op::kOpenForReading,
                       .status = IoStatus::kFileNotFound});
    }
    Platform platform = fake.platform();
    RunOptions options;
    options.keep_going = c.keep_going;
    MainRun(platform, options, PipelinedSchedule(2));
    // The console's events from the last progress line on.
    std::vector<std::string> events;
    for (const std::string& event : fake.events) {
      // The platform records file operations in the same list; they are dropped so that the order
      // of the two outputs can be compared.
      if (event.starts_with("console ") || event.starts_with("stderr ")) {
        events.push_back(event);
      }
    }
    // Searching from the back finds the last progress line and not the first.
    const auto last_progress = std::find_if(
        events.rbegin(), events.rend(), [](const std::string& event) {
          return event.starts_with("console Creating");
        });
    // Without a progress line the step back below would leave the start of the list, so the test
    // has to stop here.
    ASSERT_NE(last_progress, events.rend());
    // base() points one past the element that was found, and std::prev goes back to it, so the
    // progress line itself stays as the first event.
    events.erase(events.begin(), std::prev(last_progress.base()));
    // Has to stop the test when the sizes differ, because the loop below uses the same index for
    // both lists.
    ASSERT_EQ(events.size(), c.events.size()) << testing::PrintToString(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_THAT(events[i], testing::StartsWith(c.events[i]));
    }
  }
}

TEST(WarningsTest, OnlyADryRunShowsThemUnderNoWarnings) {
  const Files files = {
      {"ZEB.CFG", kOneArea},
      {"L/DIR1", Lf({Line("A.ZIP", "1"), Line("B.ZIP", "1")})}};
  // The whole standard error is empty here, although the same files give a warning in the dry run
  // below.
  EXPECT_EQ(RunOn(files, Options(false, false, false)).errors, "");
  EXPECT_THAT(RunOn(files, Options(true, false, false)).errors,
              HasSubstr("dirhead: warning: L/DIR1 line 1: its lines end"));
  // A strict run tells why it writes nothing.
  EXPECT_THAT(RunOn(files, Options(false, false, true)).errors,
              HasSubstr("dirhead: warning: L/DIR1 line 1: its lines end"));
}

TEST(WarningsTest, EachHintOnceInARun) {
  // LF line ends make ZEB.CFG all line 1: every listing's path misses, and
  // each miss, like ZEB.CFG's own warning, has the same hint.
  const Files files = {{"ZEB.CFG", "3\nOne\nTwo\nThree\nL/\nT1\n\nBlue\n"}};
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run);
    RunOptions options = Options(dry_run, true, false);
    // Without it the run would end at the first missing listing, and a repeated hint could not
    // show.
    options.keep_going = true;
    const std::string errors = RunOn(files, options).errors;
    std::size_t given = 0;
    const std::string hint = "ZEB.CFG has LF line ends";
    // Counts how often the hint occurs, going on one character behind each find.
    for (std::size_t at = errors.find(hint); at != std::string::npos;
         at = errors.find(hint, at + 1)) {
      ++given;
    }
    EXPECT_EQ(given, 1U) << errors;
    // The first miss carries the hint; the other two must end right after "File not found". The
    // warning of the same kind is then left out, because its text has been given already.
    EXPECT_THAT(errors, HasSubstr("dirhead: DIR1: File not found; ZEB.CFG has "
                                  "LF line ends"));
    EXPECT_THAT(errors, HasSubstr("dirhead: DIR2: File not found\n"));
    EXPECT_THAT(errors, HasSubstr("dirhead: DIR3: File not found\n"));
  }
}

TEST(StrictTest, WithoutAProblemARunAsUsual) {
  // The old header and COUNT make a run that wrote nothing stand out: their content would stay
  // "old" and differ from that of the usual run.
  const Files files = {{"ZEB.CFG", kOneArea},
                       {"L/DIR1", kGoodListing},
                       {"L/DIR1.HED", "old"},
                       {"COUNT", "old"}};
  const Outcome usual = RunOn(files, Options(false, true, false));
  const Outcome strict = RunOn(files, Options(false, true, true));
  EXPECT_EQ(strict.exit_status, kExitSuccess);
  EXPECT_EQ(strict.output, usual.output);
  EXPECT_EQ(strict.errors, "");
  EXPECT_EQ(strict.files, usual.files);
}

TEST(StrictTest, AProblemLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    Files files;
    // Both outputs are compared in full, so the order of the lines counts too.
    std::string output;
    std::string errors;
  };
  // In the first case two listings are missing and a title is too long: the diagnoses come first,
  // then the warning, then the line that adds them up to 2 directories and 1 warning. In the
  // second an unknown colour ends the whole run, so its own diagnosis stands alone, without the
  // --strict line.
  const Case cases[] = {
      {"listings missing and a warning",
       {{"ZEB.CFG", Config({"3", "One", "Two", "Three", "L/",
                            "Night Owl BBS of the Valley Area", "T2", "Blue"})},
        {"L/DIR2", kGoodListing}},
       "",
       "dirhead: L/DIR1: File not found; the path is the listing prefix on "
       "ZEB.CFG line 5, DIR and the directory number: create the listing (an "
       "empty one lists no files: touch L/DIR1), or correct the prefix\n"
       "dirhead: L/DIR3: File not found; the path is the listing prefix on "
       "ZEB.CFG line 5, DIR and the directory number: create the listing (an "
       "empty one lists no files: touch L/DIR3), or correct the prefix\n"
       "dirhead: warning: ZEB.CFG line 6: title text 1 has 32 characters, "
       "but only 19 show before title text 2 begins, so the header shows "
       "\"Night Owl BBS of thT2\": shorten it to 19\n"
       "dirhead: --strict: nothing is written: 2 directories would fail and "
       "1 warning is given, each reported above\n"},
      {"a failure of the whole run",
       {{"ZEB.CFG", Config({"1", "One", "L/", "T1", "", "Bleu"})},
        {"L/DIR1", kGoodListing}},
       "\r\nIllegal function call in module DIRHEAD  at address "
       "0300:0010\r\n",
       "dirhead: ZEB.CFG line 6: Illegal function call; no colour scheme is "
       "named \"Bleu\"; the names are BLUE, GREEN, CYAN, RED, MAGENTA, BROWN "
       "and SILVER, in capitals, capitalised or lower case (Blue, blue), with "
       "nothing before or after\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    for (const auto& [name, content] : c.files) {
      fake.files.Add(name, content);
    }
    Platform platform = fake.platform();
    EXPECT_EQ(
        MainRun(platform, Options(false, true, true), PipelinedSchedule(2)),
        kExitFailure);
    EXPECT_EQ(fake.console.output(), c.output);
    EXPECT_EQ(fake.console.error_output(), c.errors);
    // Gathers the names from a std::map, so they come sorted; the comparison below needs the
    // platform to give its names in the same order.
    std::vector<std::string> names;
    for (const auto& [name, content] : c.files) {
      names.push_back(name);
      EXPECT_EQ(fake.files.Content(name), content);
    }
    EXPECT_EQ(fake.files.Names(), names);
    // Nothing opened for writing; the lock taken and given up.
    for (const std::string& event : fake.events) {
      // Goes by the recorded operations, so it would also notice a file that was written and then
      // put back as it was.
      EXPECT_FALSE(event.starts_with("open-write") ||
                   event.starts_with("open-scratch") ||
                   event.starts_with("replace") || event == "clear")
          << event;
    }
    // The lock must be released even though the run ends with a failure.
    EXPECT_THAT(fake.events, testing::Contains("unlock"));
  }
}

// Directories come first and warnings second. A count of 0 leaves its part out, and "each" appears
// once there is more than one problem.
TEST(StrictTest, TheLastLine) {
  const std::string start = "dirhead: --strict: nothing is written: ";
  EXPECT_EQ(StrictLine(1, 0),
            start + "1 directory would fail, reported above\n");
  EXPECT_EQ(StrictLine(0, 1), start + "1 warning is given, reported above\n");
  EXPECT_EQ(StrictLine(2, 3), start +
                                  "2 directories would fail and 3 warnings "
                                  "are given, each reported above\n");
}

// Runs a dry run and a real run against the same refused lock and expects the same diagnosis of
// both.
TEST(DryRunLockTest, TheLockIsLookedAtFirst) {
  struct Case {
    IoStatus status;
    std::string diagnosis;
  };
  const Case cases[] = {
      {IoStatus::kLocked,
       "dirhead: current folder: Permission denied; another dirhead run "
       "holds this folder's lock: let it end before starting a run here\n"},
      {IoStatus::kAccessDenied,
       "dirhead: current folder: Path/File access error; a run keeps its "
       "lock in the file .dirhead.lock in the folder it runs in (and in the "
       "folder COUNT links into), and the user running dirhead may not make "
       "it there: let this user write the folder\n"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", kOneArea);
    fake.files.Add("L/DIR1", kGoodListing);
    // A folder that takes no new file refuses COUNT too: the lock is what
    // a run meets first.
    fake.files.SetReadOnly("");
    // The lock belongs to the current folder, hence the path "."; each case plans another way for
    // it to be refused.
    fake.files.Plan({.path = ".", .op = Op::kLock, .status = c.status});
    Platform platform = fake.platform();
    EXPECT_EQ(
        MainRun(platform, Options(true, true, false), PipelinedSchedule(2)),
        kExitFailure);
    // An exact match: if COUNT's refusal were reported too, or in place of the lock's, the text
    // would differ.
    EXPECT_EQ(fake.console.error_output(), c.diagnosis);
    // Looked at, not taken; and the run then meets the same.
    EXPECT_THAT(fake.events, testing::Contains("probe-lock"));
    // Contains compares whole events, so "probe-lock" does not pass for "lock".
    EXPECT_THAT(fake.events, Not(testing::Contains("lock")));
    // A second platform, so that nothing from the dry run carries over. It needs no listing,
    // because the lock ends the run before one is read.
    FakePlatform run;
    run.files.Add("ZEB.CFG", kOneArea);
    run.files.Plan({.path = ".", .op = Op::kLock, .status = c.status});
    Platform run_platform = run.platform();
    EXPECT_EQ(MainRun(run_platform), kExitFailure);
    EXPECT_EQ(run.console.error_output(), c.diagnosis);
  }
}

}  // namespace
}  // namespace dirhead
