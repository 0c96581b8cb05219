/*
 * Runs the whole program against a fake platform with the dry run switched on and compares its
 * console text, its exit status and the files left behind. Where a test needs a header that an
 * earlier run left, a real run on a second fake platform writes it, so the expected lines do not
 * depend on header bytes spelled out here. Helpers build the configuration and listings in the
 * column and line end format the program reads. The summary line is also tested by itself, from
 * counts alone.
 */
#include "run/dry_run.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/dry_run_lines.h"
#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::HasSubstr;

// Lines end in CR LF because a bare LF ends no line of the configuration. They come in the order
// count, one description for each directory, listing prefix, T1, T2 and scheme name.
std::string Config(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// A listing line with `size` in the size field, columns 15 to 21.
std::string FileLine(const std::string& name, const std::string& size) {
  // The name is filled up to 14 characters, or cut to them, so the size field starts in column 15.
  // The size is set to the right: "1500" gets three blanks before it and ends in column 21. It
  // must have at most 7 characters, as the subtraction is unsigned and would wrap.
  std::string line = name;
  line.resize(14, ' ');
  return line + std::string(7 - size.size(), ' ') + size + "  x\r\n";
}

class DryRunTest : public ::testing::Test {
 protected:
  // Runs on the fixture's own platform, for tests that need a single run; those that loop over
  // cases make a fresh platform for each, so that no files or output carry over.
  int Run() {
    Platform platform = fake_.platform();
    RunOptions options;
    options.dry_run = true;
    return MainRun(platform, options, PipelinedSchedule(4));
  }

  FakePlatform fake_;
};

TEST_F(DryRunTest, SaysWhatEachHeaderWouldShowAndWhetherItChanges) {
  // Used for the reference run and for the dry runs alike: directory 2 can come out as unchanged
  // only if both see the same configuration and listings.
  const auto arrange = [](FakePlatform& fake) {
    fake.files.Add("ZEB.CFG", Config({"3", "One", "Two", "Three", "A/", "T1",
                                      "T2", "Red"}));
    fake.files.Add("A/DIR1", FileLine("ONE.ZIP", "1500"));
    fake.files.Add("A/DIR2",
                   FileLine("TWO.ZIP", "2500") + FileLine("THREE.ZIP", "100"));
    fake.files.Add("A/DIR3", "");
    fake.files.Add("COUNT", "old");
  };
  // Directory 2's header as a run writes it today; directory 3's another.
  FakePlatform reference;
  arrange(reference);
  Platform reference_platform = reference.platform();
  // A real run, as no options are given. It must succeed, or the header taken from it below would
  // prove nothing.
  ASSERT_EQ(MainRun(reference_platform), kExitSuccess);
  // Both schedules must give the same text in the same order, though one of them works on several
  // directories at a time.
  for (const bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined);
    FakePlatform fake;
    arrange(fake);
    fake.files.Add("A/DIR2.HED", reference.files.Content("A/DIR2.HED"));
    fake.files.Add("A/DIR3.HED", "old");
    // With the output marked as a terminal, the check below that no "clear" event occurs covers
    // the case of a person watching.
    fake.console.set_output_terminal(true);
    std::vector<std::string> before;
    // Each file is noted as name and content, so one that is added, removed or rewritten shows up
    // in the comparison after the run. That includes COUNT, which must still hold "old".
    for (const std::string& name : fake.files.Names()) {
      before.push_back(name + "=" + fake.files.Content(name));
    }
    Platform platform = fake.platform();
    RunOptions options;
    options.dry_run = true;
    EXPECT_EQ(MainRun(platform, options,
                      pipelined ? PipelinedSchedule(4) : kSequentialSchedule),
              kExitSuccess);
    // 1500 bytes show as 2 kB, 2500 and 100 together as 3 kB, and the empty listing as 0 files.
    // The header that is none of this scheme counts as one that would change in the last line.
    EXPECT_EQ(fake.console.output(),
              "A/DIR1.HED: 1 file, 2 kB, would be created\n"
              "A/DIR2.HED: 2 files, 3 kB, unchanged\n"
              "A/DIR3.HED: 0 files, 0 kB, is not a header of this scheme, "
              "would be replaced\n"
              "1 header would change, 1 would be created, 1 would stay "
              "unchanged\n");
    EXPECT_EQ(fake.console.error_output(), "");
    std::vector<std::string> after;
    for (const std::string& name : fake.files.Names()) {
      after.push_back(name + "=" + fake.files.Content(name));
    }
    EXPECT_EQ(after, before);
    // No lock, no screen cleared, nothing opened for writing.
    for (const std::string& event : fake.events) {
      // The events show attempts as well, which the comparison of contents would miss if a file
      // were opened and left as it was.
      EXPECT_FALSE(event.starts_with("lock") || event == "clear" ||
                   event.starts_with("open-write") ||
                   event.starts_with("open-scratch") ||
                   event.starts_with("replace"))
          << event;
    }
  }
}

// Without -k a run stops at the first directory that fails, with -k it
// skips each; either way every one is reported, and the exit status is the
// one such a run would end with.
TEST_F(DryRunTest, ReportsEveryDirectoryARunWouldStopAtOrSkip) {
  struct Case {
    bool keep_going;
    std::string last_line;
  };
  // The failures are the same in both cases; the last line alone tells the two kinds of run apart.
  const Case cases[] = {
      {false,
       "dirhead: a run would stop at directory 2; 3 directories would fail, "
       "each reported above\n"},
      {true,
       "dirhead: a run would skip 3 directories, each reported above, and go "
       "on with the others\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_going);
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", Config({"4", "One", "Two", "Three", "Four", "A/",
                                      "T1", "T2", "Red"}));
    // Directory 1 is sound and the other three fail, each in its own way: 2 has no listing, 3 has
    // a size ending in a % that 40000 does not fit, and 4 has a header that is read-only.
    fake.files.Add("A/DIR1", FileLine("ONE.ZIP", "1"));
    fake.files.Add("A/DIR3", FileLine("BAD.ZIP", "40000%"));
    fake.files.Add("A/DIR4", FileLine("FOUR.ZIP", "1"));
    fake.files.SetReadOnly("A/DIR4.HED");
    fake.files.Add("A/DIR4.HED", "old");
    Platform platform = fake.platform();
    RunOptions options;
    options.dry_run = true;
    options.keep_going = c.keep_going;
    // Skipping does not turn the failures into success: the status is the same with keep_going and
    // without.
    EXPECT_EQ(MainRun(platform, options, PipelinedSchedule(4)), kExitFailure);
    // Directories that fail get no line on the standard output, but the last line counts them.
    // They are named on the standard error, including 3 and 4, which a run that stops at 2 would
    // not come to.
    EXPECT_EQ(fake.console.output(),
              "A/DIR1.HED: 1 file, 0 kB, would be created\n"
              "1 header would be created, 3 directories would fail\n");
    const std::string& errors = fake.console.error_output();
    EXPECT_THAT(errors, HasSubstr("dirhead: A/DIR2: File not found"));
    EXPECT_THAT(errors, HasSubstr("dirhead: A/DIR3: Type mismatch"));
    EXPECT_THAT(errors,
                HasSubstr("dirhead: A/DIR4.HED: Path/File access error"));
    EXPECT_THAT(errors, testing::EndsWith(c.last_line));
    // There was no COUNT to begin with, and a dry run must not leave one.
    EXPECT_FALSE(fake.files.Exists("COUNT"));
  }
}

// One directory's area as ZEB.CFG and its listing describe it, and a second
// directory beside it.
struct Area {
  // The defaults describe the present state; a test changes single fields to describe an earlier
  // one.
  std::string description = "One";
  std::string title = "T1";
  std::string scheme = "Red";
  std::string listing = FileLine("ONE.ZIP", "1500");
};

// Directory 2 stays the same for every area, so its header can stand in for one that belongs to
// another directory.
void Arrange(FakePlatform& fake, const Area& area) {
  fake.files.Add("ZEB.CFG", Config({"2", area.description, "Two", "A/",
                                    area.title, "T2", area.scheme}));
  fake.files.Add("A/DIR1", area.listing);
  fake.files.Add("A/DIR2", FileLine("TWO.ZIP", "100"));
}

// What a run wrote for `area` on `day` as `header`.
std::string Written(const Area& area, std::chrono::year_month_day day,
                    const std::string& header) {
  // A platform of its own keeps this real run's files and output away from the dry run that is
  // being tested.
  FakePlatform fake;
  Arrange(fake, area);
  fake.clock.set_today(day);
  Platform platform = fake.platform();
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
  // returns a string cannot do.
  EXPECT_EQ(MainRun(platform), kExitSuccess);
  return fake.files.Content(header);
}

// The header there read back through the scheme, and what would change in
// it said field by field, the date but by itself.
TEST_F(DryRunTest, SaysWhatWouldChangeBesidesTheDate) {
  using std::chrono::year;
  // The days are fixed, so that "only the date" depends on the case and not on the day the test is
  // run.
  const std::chrono::year_month_day today = year{2026} / 12 / 24;
  const std::chrono::year_month_day yesterday = year{2026} / 12 / 23;
  const Area now;
  struct Case {
    const char* what;
    Area before;
    std::chrono::year_month_day written;
    // Directory 1's own unless a case says otherwise; the content is put at A/DIR1.HED whatever is
    // named here.
    std::string header = "A/DIR1.HED";  // whose header A/DIR1.HED holds
    std::string line;
  };
  // Starts from a copy of `now`, so that each case differs from the present in just what it
  // changes.
  const auto with = [&](const std::function<void(Area&)>& change) {
    Area area = now;
    change(area);
    return area;
  };
  // `before` is what the old header was made from and `now` what the dry run finds, so a changed
  // number reads from `before` to `now`. With "a file fewer" the old listing held 1500 and 2500
  // bytes, 4 kB, and the present one 1500, which gives "4 -> 2 kB". Directory 2's header came from
  // 100 bytes, shown as 0 kB, with number 2 and description "Two"; its titles agree and so go
  // unmentioned.
  const Case cases[] = {
      {"written today", now, today, "A/DIR1.HED",
       "A/DIR1.HED: 1 file, 2 kB, unchanged"},
      {"written yesterday", now, yesterday, "A/DIR1.HED",
       "A/DIR1.HED: 1 file, 2 kB, only the date"},
      {"a file fewer",
       with([](Area& a) { a.listing += FileLine("TWO.ZIP", "2500"); }),
       yesterday, "A/DIR1.HED", "A/DIR1.HED: 2 -> 1 file, 4 -> 2 kB"},
      {"more bytes", with([](Area& a) { a.listing = FileLine("A.ZIP", "4"); }),
       today, "A/DIR1.HED", "A/DIR1.HED: 1 file, 0 -> 2 kB"},
      {"another description", with([](Area& a) { a.description = "Uno"; }),
       yesterday, "A/DIR1.HED",
       "A/DIR1.HED: 1 file, 2 kB, description changed"},
      {"another title", with([](Area& a) { a.title = "Old"; }), today,
       "A/DIR1.HED", "A/DIR1.HED: 1 file, 2 kB, titles changed"},
      {"all of it", with([](Area& a) {
         a.listing += FileLine("TWO.ZIP", "2500");
         a.title = "Old";
         a.description = "Uno";
       }),
       yesterday, "A/DIR1.HED",
       "A/DIR1.HED: 2 -> 1 file, 4 -> 2 kB, titles changed, description "
       "changed"},
      {"the header of directory 2", now, today, "A/DIR2.HED",
       "A/DIR1.HED: 1 file, 0 -> 2 kB, directory number 2 -> 1, description "
       "changed"},
      {"another scheme's", with([](Area& a) { a.scheme = "Blue"; }), today,
       "A/DIR1.HED",
       "A/DIR1.HED: 1 file, 2 kB, is not a header of this scheme, would be "
       "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    Arrange(fake, now);
    // The configuration and listings are those of now; the header alone comes from the earlier
    // state and day.
    fake.files.Add("A/DIR1.HED", Written(c.before, c.written, c.header));
    fake.clock.set_today(today);
    Platform platform = fake.platform();
    RunOptions options;
    options.dry_run = true;
    EXPECT_EQ(MainRun(platform, options, kSequentialSchedule), kExitSuccess);
    // Directory 2 has no header here and gets a line of its own after this one, so the start alone
    // is compared. The LF added to the expected text makes sure that nothing more follows on
    // directory 1's line.
    EXPECT_THAT(fake.console.output(), testing::StartsWith(c.line + "\n"));
  }
}

TEST(PlanSummaryLineTest, CountsInPlainEnglish) {
  struct Case {
    PlanCounts counts;
    std::string line;
  };
  // `only_date` is a part of `changed`, not an addition to it. Where the two are equal the number
  // in the brackets is left out: 2 of 2 gives "(only in their date)", while 2 of 4 gives "(2 only
  // in their date)". The word "header" goes with the first part that is there, and later parts
  // carry their number alone.
  const Case cases[] = {
      {{.changed = 4, .only_date = 2, .created = 1},
       "4 headers would change (2 only in their date), 1 would be created"},
      {{.changed = 1, .only_date = 1},
       "1 header would change (only in its date)"},
      {{.changed = 2, .only_date = 2},
       "2 headers would change (only in their date)"},
      {{.changed = 3, .only_date = 1, .unchanged = 2},
       "3 headers would change (1 only in its date), 2 would stay unchanged"},
      {{.created = 1, .failed = 1},
       "1 header would be created, 1 directory would fail"},
      {{.unchanged = 1, .failed = 2},
       "1 header would stay unchanged, 2 directories would fail"},
      {{.failed = 1}, "1 directory would fail"},
      {{}, "no header would be written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanSummaryLine(c.counts), c.line + "\n");
  }
}

TEST_F(DryRunTest, WarnsOfWhatARunTakesSilently) {
  struct Case {
    const char* name;
    std::string configuration;
    std::string listing;
    std::string warning;
  };
  // The first two cases hold the same accented letter, once as the two bytes of UTF-8 and once as
  // the single byte of code page 437, and the second must bring no warning. In the last case the
  // count of 2 takes "A/" for the second description and "T1" for the prefix, so the program looks
  // for T1DIR1.
  const Case cases[] = {
      {"a description in UTF-8",
       Config({"1", "Caf\xC3\xA9 files", "A/", "T1", "T2", "Red"}),
       FileLine("ONE.ZIP", "1"),
       "dirhead: warning: ZEB.CFG line 2: looks like UTF-8 text, but the "
       "headers show code page 437, so a caller sees each of its characters "
       "beyond ASCII as two or three others: convert the file: iconv -f "
       "UTF-8 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv ZEB.437 ZEB.CFG\n"},
      {"code page 437 is no UTF-8",
       Config({"1", "Caf\x82 files", "A/", "T1", "T2", "Red"}),
       FileLine("ONE.ZIP", "1"), ""},
      {"sizes that are no number",
       Config({"1", "One", "A/", "T1", "T2", "Red"}),
       FileLine("ONE.ZIP", "1") + FileLine("TWO.ZIP", "n/a") + "THREE.ZIP\r\n",
       "dirhead: warning: A/DIR1 line 2 (and 1 more line): the size field "
       "(characters 15 to 21) of \"TWO.ZIP           n/a  x\" holds no "
       "digit, so the line counts as a file of 0 bytes: put the size there, "
       "or begin a line that lists no file with a blank\n"},
      {"a count one too large", Config({"2", "One", "A/", "T1", "T2", "Red"}),
       FileLine("ONE.ZIP", "1"),
       // Given once, as the hint of the first listing not found.
       "dirhead: T1DIR1: File not found; line 1 asks for 2 directories, so "
       "ZEB.CFG line 4 \"T1\" is taken as the listing prefix, but ZEB.CFG "
       "line 3 \"A/\" looks like it: is the count right? With that line as "
       "the prefix line 1 would be 1: sed -i '1s/[0-9][0-9]*/1/' "
       "ZEB.CFG\ndirhead: T1DIR2: File not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", c.configuration);
    fake.files.Add("A/DIR1", c.listing);
    Platform platform = fake.platform();
    RunOptions options;
    options.dry_run = true;
    // The exit status is not looked at, since some of the cases fail and others succeed.
    MainRun(platform, options, PipelinedSchedule(2));
    if (c.warning.empty()) {
      // An empty warning stands for a silent standard error. The others are looked for as a part
      // of it, because a failing case writes more lines there.
      EXPECT_EQ(fake.console.error_output(), "");
    } else {
      EXPECT_THAT(fake.console.error_output(), HasSubstr(c.warning));
    }
  }
}

TEST_F(DryRunTest, ANumberWiderThanItsFieldIsShownWhole) {
  fake_.files.Add("ZEB.CFG", Config({"1", "One", "A/", "T1", "T2", "Red"}));
  std::string listing;
  // 10000 files of one byte each: the count outgrows its field and shows with a % before it, while
  // the kilobytes still fit as 10.
  for (int i = 0; i < 10000; ++i) {
    listing += FileLine("F.ZIP", "1");
  }
  fake_.files.Add("A/DIR1", listing);
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(),
            "A/DIR1.HED: %10000 files, 10 kB, would be created\n"
            "1 header would be created\n");
}

TEST_F(DryRunTest, AHeaderThatCannotBeReadWouldBeReplaced) {
  fake_.files.Add("ZEB.CFG", Config({"1", "One", "A/", "T1", "T2", "Red"}));
  fake_.files.Add("A/DIR1", FileLine("ONE.ZIP", "1"));
  fake_.files.Add("A/DIR1.HED", "old");
  // Opening the header for reading is refused from here on, while the listing stays readable. The
  // run still succeeds, because an unreadable header is one to be replaced and not a failure.
  fake_.files.Plan({.path = "A/DIR1.HED",
                    .op = Op::kOpenForReading,
                    .from_then_on = true,
                    .status = IoStatus::kAccessDenied});
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(),
            "A/DIR1.HED: 1 file, 0 kB, cannot be read, would be replaced\n"
            "1 header would change\n");
}

}  // namespace
}  // namespace dirhead
