// The run's report and the dry run's JSON plan, read with jq as monitoring
// reads them.
#include "run/report.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"
#include "testing/jq.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;

// The tests drive whole runs over a fake platform, take the report the run left at this path or
// the lines it printed, and compare what jq filters draw from them with strings written out by
// hand. The helpers below set up a small area and the options, and each test then plans the
// failures it wants before it calls MainRun. A fake keeps its files, clock and console output from
// one run to the next, so a test can write headers first and plan against them afterwards. The
// last test makes no run: it builds a record by hand and turns it into a document directly.
constexpr const char* kReport = "REPORT.JSON";

std::string FileLine(const std::string& name, const std::string& size) {
  // The name is padded to 14 columns and the size set flush right in the next 7, so "1500" gets
  // three spaces before it. A size must have at most 7 characters: the subtraction is unsigned and
  // would wrap for a longer one. A name beyond 14 would be cut.
  std::string line = name;
  line.resize(14, ' ');
  return line + std::string(7 - size.size(), ' ') + size + "  01-01-96  x\r\n";
}

// Two directories in A/, the second's header there already.
void Arrange(FakePlatform& fake, const std::string& scheme = "Red") {
  fake.files.Add("ZEB.CFG",
                 "2\r\nOne\r\nTwo\r\nA/\r\nT1\r\nT2\r\n" + scheme + "\r\n");
  // The sizes fix the totals in the summaries below: 1500 bytes are reported as "1:2", one file
  // and 2 kilobytes, and 2500 + 600 = 3100 bytes in two files as "2:3".
  fake.files.Add("A/DIR1", FileLine("ONE.ZIP", "1500"));
  fake.files.Add("A/DIR2",
                 FileLine("TWO.ZIP", "2500") + FileLine("THREE.ZIP", "600"));
  // What the file holds does not matter to the outcome; that it exists makes directory 2
  // "replaced" where directory 1 is "created". Hence a full run counts two written but one
  // created.
  fake.files.Add("A/DIR2.HED", "old");
}

RunOptions Reporting(bool dry_run = false, bool keep_going = false) {
  RunOptions options;
  options.report_path = kReport;
  options.dry_run = dry_run;
  options.keep_going = keep_going;
  return options;
}

RunOptions StrictlyReporting(bool dry_run = false) {
  RunOptions options = Reporting(dry_run);
  options.strict = true;
  return options;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running too, so no test needs to ask for jq itself.
    if (!JqRuns()) {
      GTEST_SKIP() << "jq, which reads the reports, runs on POSIX only";
    }
  }
};

// Where a run ended, how, and what it did to each directory, as the
// report says it, under every kind of end a run has.
TEST_F(ReportTest, SaysWhatTheRunDidAndWhereAndWhyItFailed) {
  struct Case {
    const char* what;
    RunOptions options;
    std::function<void(FakePlatform&)> arrange;
    // outcome|status|written|created|skipped, the failure's directory,
    // file, line, location and message, then each directory as
    // number:outcome:files:kilobytes
    std::string summary;
  };
  const Case cases[] = {
      {"all written", Reporting(), [](FakePlatform& fake) { Arrange(fake); },
       "success|0|2|1|0|null|null|null|null|null|1:created:1:2 "
       "2:replaced:2:3"},
      {"a listing missing, kept going", Reporting(false, true),
       [](FakePlatform& fake) {
         Arrange(fake);
         // Directory 1 has no totals, so its files and kilobytes are null and not 0. The run went
         // past it, so the report's own failure is null as well, and the one header written is a
         // replacement, which leaves "created" at 0.
         fake.files.Plan({.path = "A/DIR1",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kFileNotFound});
       },
       "skipped|1|1|0|1|null|null|null|null|null|1:skipped:null:null "
       "2:replaced:2:3"},
      {"a listing missing", Reporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         fake.files.Plan({.path = "A/DIR2",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kFileNotFound});
       },
       "failed|1|1|1|0|2|A/DIR2|null|0200:0020|File not found|1:created:1:2 "
       "2:failed:null:null"},
      {"a size field", Reporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         fake.files.Add("A/DIR1",
                        FileLine("A.ZIP", "1") + FileLine("B.ZIP", "40000%"));
       },
       "failed|1|0|0|0|1|A/DIR1|2|0200:0040|Type mismatch|1:failed:null:null"},
      {"a header that cannot be written", Reporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         // The listing was read before the write failed, so directory 2 is failed and still has
         // its totals, "2:3".
         fake.files.Plan({.path = "A/DIR2.HED", .op = Op::kWrite});
       },
       "failed|1|1|1|0|2|A/DIR2.HED|null|0300:0050|Device I/O error|"
       "1:created:1:2 2:failed:2:3"},
      {"no ZEB.CFG", Reporting(), [](FakePlatform&) {},
       "failed|1|0|0|0|null|ZEB.CFG|null|0100:0010|File not found|"},
      {"no such scheme", Reporting(),
       [](FakePlatform& fake) { Arrange(fake, "Grey"); },
       "failed|1|0|0|0|1|ZEB.CFG|7|0300:0010|Illegal function call|"
       "1:failed:1:2"},
      {"COUNT", Reporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         // The first write of "COUNT" belongs to directory 1, which therefore completes; the
         // second fails directory 2 after its listing was read.
         fake.files.Plan({.path = "COUNT", .op = Op::kWrite, .occurrence = 2});
       },
       "failed|1|1|1|0|2|COUNT|null|0210:0020|Device I/O error|1:created:1:2 "
       "2:failed:2:3"},
      {"the standard output", Reporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         // The console fails from its second write on, after directory 1 is through. Such a
         // failure concerns no file, so both file and line are null.
         fake.console.fail_from(2);
       },
       "failed|1|1|1|0|2|null|null|0300:0040|Device I/O error|1:created:1:2 "
       "2:failed:2:3"},
      {"-C's folder",
       [] {
         RunOptions o = Reporting();
         o.directory = "AREA";
         return o;
       }(),
       [](FakePlatform& fake) {
         // The run ends before any directory, so the directory list is empty and the summary ends
         // in a bare separator. This failure has no site, which is why its location is null
         // although a file is named.
         fake.files.Plan({.path = "AREA",
                          .op = Op::kEnter,
                          .status = IoStatus::kPathNotFound});
       },
       "failed|1|0|0|0|null|AREA|null|null|Path not found|"},
      {"a dry run", Reporting(true),
       [](FakePlatform& fake) {
         Arrange(fake);
         // A dry run goes on after a failure to look at the directories behind it: directory 2 is
         // listed as "replaced" and counted as written, although the run as a whole is "failed".
         fake.files.Plan({.path = "A/DIR1",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kFileNotFound});
       },
       "failed|1|1|0|0|1|A/DIR1|null|0200:0020|File not found|"
       "1:failed:null:null 2:replaced:2:3"},
      {"a dry run with -k", Reporting(true, true),
       [](FakePlatform& fake) {
         Arrange(fake);
         fake.files.Plan({.path = "A/DIR1",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kFileNotFound});
       },
       "skipped|1|1|0|1|null|null|null|null|null|1:skipped:null:null "
       "2:replaced:2:3"},
      {"a strict run that passes", StrictlyReporting(),
       [](FakePlatform& fake) { Arrange(fake); },
       "success|0|2|1|0|null|null|null|null|null|1:created:1:2 "
       "2:replaced:2:3"},
      // Refused, a strict run writes nothing: each directory is as its
      // check left it.
      {"a strict run that warns", StrictlyReporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         // The comma draws the warning that makes the strict run refuse. The expected "1:0" shows
         // that the size is not taken as 1500, which would give 2 kilobytes.
         fake.files.Add("A/DIR1", FileLine("ONE.ZIP", "1,500"));
       },
       "refused|1|0|0|0|null|null|null|null|null|1:checked:1:0 "
       "2:checked:2:3"},
      {"a strict dry run that warns", StrictlyReporting(true),
       [](FakePlatform& fake) {
         Arrange(fake);
         fake.files.Add("A/DIR1", FileLine("ONE.ZIP", "1,500"));
       },
       "refused|1|0|0|0|null|null|null|null|null|1:checked:1:0 "
       "2:checked:2:3"},
      {"a strict run that would fail", StrictlyReporting(),
       [](FakePlatform& fake) {
         Arrange(fake);
         // Refusal and failure appear together here: the outcome is "refused", since that is
         // tested first, while the failure is still filled in. The check also goes on to directory
         // 2.
         fake.files.Plan({.path = "A/DIR1",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kFileNotFound});
       },
       "refused|1|0|0|0|1|A/DIR1|null|0200:0020|File not found|"
       "1:failed:null:null 2:checked:2:3"},
  };
  // The three lists are matched by position alone, so every case must add exactly one entry to
  // each, in the same order.
  std::vector<std::string> reports;
  std::vector<std::string> summaries;
  std::vector<std::string> diagnoses;  // the standard error's last line
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case keeps planned failures and files of one case out of the next.
    FakePlatform fake;
    c.arrange(fake);
    Platform platform = fake.platform();
    MainRun(platform, c.options, kSequentialSchedule);
    // An assertion that ends the test, since a missing report would leave nothing to compare for
    // this case.
    ASSERT_TRUE(fake.files.Exists(kReport));
    reports.push_back(fake.files.Content(kReport));
    summaries.push_back(c.summary);
    std::string errors = fake.console.error_output();
    // Five nulls in a row mean that the report has no failure, and jq prints the diagnosis of a
    // null failure as "null". The line end is added so that the cut below fits this branch as it
    // does the others.
    if (c.summary.find("|null|null|null|null|null|") != std::string::npos) {
      errors = "null\n";
    } else if (c.options.dry_run || c.options.strict) {
      // A dry run's failure is its first directory's diagnosis, and so is
      // a strict run's check's.
      errors = errors.substr(0, errors.find('\n') + 1);
    } else {
      // The search starts before the final line end and finds the one that closes the line before.
      // For "a\nb\n" it starts at 2, finds 1 and leaves "b\n". With a single line nothing is
      // found, and npos + 1 is 0, which keeps the whole text.
      errors = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
    }
    diagnoses.push_back(errors.substr(0, errors.size() - 1));
  }
  // The empty object put in for a null failure makes each of its five fields null, so every report
  // yields the same number of columns.
  EXPECT_THAT(
      JqLines("[.outcome, .exit_status, .counts.written, .counts.created, "
              ".counts.skipped, (.failure // {} | .directory, .file, .line, "
              ".location, .message), ([.directories[] | \"\\(.directory):"
              "\\(.outcome):\\(.files):\\(.kilobytes)\"] | join(\" \"))] | "
              "map(tostring) | join(\"|\")",
              reports),
      ElementsAreArray(summaries));
  // The diagnosis in the report must be, word for word, the line the operator saw on the standard
  // error.
  EXPECT_THAT(JqLines(".failure.diagnosis", reports),
              ElementsAreArray(diagnoses));
  // The fake clock's time, a second apart, in a form jq reads as a time.
  EXPECT_THAT(JqLines("[.started, .ended] | map(fromdate) | map(tostring) | "
                      "join(\" \")",
                      {reports.front()}),
              ElementsAre("825994800 825994801"));
}

// The report is replaced whole or not at all: a reader sees the one before
// or this run's, never a part, and no temporary stays.
TEST_F(ReportTest, ReplacedWholeOrNotAtAll) {
  // Each operation is one step of replacing the report. Even at the rename, when the new text is
  // complete, the old report must survive.
  for (const Op op :
       {Op::kOpenForWriting, Op::kWrite, Op::kSync, Op::kClose, Op::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // With "Grey" the run has already failed and its status is passed on; with "Red" it succeeded,
    // and the unwritten report alone turns the status into a failure.
    for (const bool run_fails : {false, true}) {
      FakePlatform fake;
      Arrange(fake, run_fails ? "Grey" : "Red");
      fake.files.Add(kReport, "the report before");
      fake.files.Plan(
          {.path = kReport, .op = op, .status = IoStatus::kNoSpace});
      Platform platform = fake.platform();
      // A report not written fails a run that would have succeeded.
      EXPECT_EQ(MainRun(platform, Reporting(), kSequentialSchedule),
                kExitFailure);
      EXPECT_EQ(fake.files.Content(kReport), "the report before");
      EXPECT_THAT(fake.console.error_output(),
                  EndsWith("dirhead: REPORT.JSON: Disk full; the report is "
                           "not written, and one there before stays as it "
                           "was\n"));
      // The report itself must have the name at position 0, and no other file may have it anywhere
      // in its name, which is how a temporary left behind would show.
      for (const std::string& name : fake.files.Names()) {
        EXPECT_EQ(name.find(kReport), name == kReport ? 0 : std::string::npos)
            << name;
      }
    }
  }
  // The same replacement with nothing planned to fail. The text before is no JSON, so an outcome
  // can be read only if it was replaced.
  FakePlatform fake;
  Arrange(fake);
  fake.files.Add(kReport, "the report before");
  Platform platform = fake.platform();
  EXPECT_EQ(MainRun(platform, Reporting(), kSequentialSchedule), kExitSuccess);
  EXPECT_THAT(JqLines(".outcome", {fake.files.Content(kReport)}),
              ElementsAre("success"));
}

// Texts are code page 437 in the run and UTF-8 in the report; control
// bytes are \u escapes, so that a reader gets each byte back.
TEST_F(ReportTest, TextsAreUtf8) {
  FakePlatform fake;
  // In code page 437, \x82 is e acute (U+00E9) and \xB3 a vertical line (U+2502); \x01 is a
  // control byte. The first run puts all three to use in a header and its path.
  fake.files.Add("ZEB.CFG", "1\r\nCaf\x82\x01\r\n\xB3/\r\nT1\r\nT2\r\nRed\r\n");
  fake.files.Add("\xB3/DIR1", FileLine("ONE.ZIP", "1500"));
  Platform platform = fake.platform();
  ASSERT_EQ(MainRun(platform), kExitSuccess);
  // Dropping the control byte makes the description differ from the header on the disk, so that
  // the dry run's plan shows both texts, the old as "from" and the new as "to".
  fake.files.Add("ZEB.CFG", "1\r\nCaf\x82\r\n\xB3/\r\nT1\r\nT2\r\nRed\r\n");
  ASSERT_EQ(MainRun(platform, Reporting(true), kSequentialSchedule),
            kExitSuccess);
  const std::string report = fake.files.Content(kReport);
  EXPECT_THAT(report,
              testing::HasSubstr("\"header\": \"\xE2\x94\x82/DIR1.HED\""));
  EXPECT_THAT(report, testing::HasSubstr("\"from\": \"Caf\xC3\xA9\\u0001\""));
  EXPECT_THAT(
      JqLines(".directories[0] | .header, (.plan.fields[] | "
              "select(.field == \"description\") | .from, .to | "
              "explode | map(tostring) | join(\",\"))",
              {report}),
      ElementsAre("\xE2\x94\x82/DIR1.HED", "67,97,102,233,1", "67,97,102,233"));
}

// -n --json: one object a directory, in order, then the summary; nothing
// else on the standard output, a failure of the whole run included.
TEST_F(ReportTest, DryRunPlanAsJsonLines) {
  FakePlatform fake;
  Arrange(fake);
  // The headers written now carry this date. The dry run a day later then finds directory 1
  // changed in nothing but its date.
  fake.clock.set_today(std::chrono::year{2026} / 12 / 23);
  Platform platform = fake.platform();
  ASSERT_EQ(MainRun(platform), kExitSuccess);
  // Where the first run's output ends, so that only what the dry run prints is parsed.
  const std::size_t written = fake.console.output().size();
  // Directory 2 gets a new description, and directory 3 is new with no listing, so the three
  // directories show a date change, a field change and a failure.
  fake.files.Add("ZEB.CFG",
                 "3\r\nOne\r\nZwei\r\nThree\r\nA/\r\nT1\r\nT2\r\nRed\r\n");
  fake.clock.set_today(std::chrono::year{2026} / 12 / 24);
  RunOptions options;
  options.dry_run = true;
  options.json = true;
  // Run on the pipelined schedule, to show that the lines still come in directory order.
  EXPECT_EQ(MainRun(platform, options, PipelinedSchedule(3)), kExitFailure);
  std::vector<std::string> lines;
  std::string output = fake.console.output().substr(written);
  // Takes one line at a time off the front. What is left over had no line end, so the check for an
  // empty rest proves that the last object's line is finished too.
  for (std::size_t end; (end = output.find('\n')) != std::string::npos;
       output.erase(0, end + 1)) {
    lines.push_back(output.substr(0, end));
  }
  EXPECT_EQ(output, "");
  // The summary has no "directory", so its second column falls back to the outcome. Neither it nor
  // directory 3 has a plan; the empty object and the "?" turn that into a null change and an empty
  // list of fields instead of an error.
  EXPECT_THAT(
      JqLines("[.type, .directory // .outcome, (.plan // {} | .change, "
              "([.fields[]? | \"\\(.field)=\\(.from)>\\(.to)\"] | join(\" \")"
              ")), .failure.location] | map(tostring) | join(\"|\")",
              lines),
      ElementsAre("directory|1|date|date=12-23-2026>12-24-2026|null",
                  "directory|2|fields|description=Two>Zwei "
                  "date=12-23-2026>12-24-2026|null",
                  "directory|3|null||0200:0020",
                  "summary|failed|null||0200:0020"));
  EXPECT_THAT(fake.console.error_output(),
              EndsWith("dirhead: a run would stop at directory 3; 1 directory "
                       "would fail, reported above\n"));
  // A failure of the whole run: the diagnosis on the standard error, the
  // summary with the failure on the standard output, no report line.
  FakePlatform empty;
  Platform empty_platform = empty.platform();
  EXPECT_EQ(MainRun(empty_platform, options, kSequentialSchedule),
            kExitFailure);
  // The whole standard output goes in as one text, so anything printed besides the summary would
  // spoil the single line expected.
  EXPECT_THAT(JqLines("[.type, .outcome, .failure.location] | join(\" \")",
                      {empty.console.output()}),
              ElementsAre("summary failed 0100:0010"));
  EXPECT_THAT(empty.console.error_output(),
              testing::StartsWith("dirhead: ZEB.CFG: File not found"));
}

// The warnings of the run's log, each under its directory, ZEB.CFG's and
// the run's at the top, all of them counted.
TEST_F(ReportTest, WarningsUnderTheirDirectories) {
  RunRecord record;
  // The directories must be in ascending order, as the report searches them by halves and walks
  // the sorted warnings alongside them.
  for (const int j : {1, 2}) {
    record.directories.emplace_back();
    record.directories.back().directory = j;
  }
  const auto warning = [](WarningKind kind, int directory, std::string file,
                          long line, long more_lines, std::string text) {
    Warning made;
    made.kind = kind;
    made.directory = directory;
    made.file = std::move(file);
    made.line = line;
    made.more_lines = more_lines;
    made.text = std::move(text);
    return made;
  };
  // One warning for each place: directory 0 goes to the top, directory 2 has a record and keeps
  // its own, and directory 3 has none and joins the top.
  record.warnings = {
      warning(WarningKind::kUtf8Text, 0, "ZEB.CFG", 2, 0, "looks like UTF-8"),
      warning(WarningKind::kSizeWithoutDigits, 2, "A/DIR2", 3, 4, "no digit"),
      // Of a directory the run did not get to: kept with the run's own.
      warning(WarningKind::kDescriptionCut, 3, "ZEB.CFG", 4, 0, "cut"),
  };
  // In the expected line, "4 1 2" is the line number of the cut description, then directory 1 with
  // no warnings after it, then directory 2, whose warning follows. The count of 3 covers both
  // places.
  EXPECT_THAT(
      JqLines("[.counts.warnings, (.warnings[] | .kind, .file, .line), "
              "(.directories[] | .directory, (.warnings[] | .kind, .line, "
              ".more_lines, .text))] | map(tostring) | join(\" \")",
              {ReportDocument(record)}),
      ElementsAre("3 utf-8-text ZEB.CFG 2 description-cut ZEB.CFG 4 1 2 "
                  "size-without-digits 3 4 no digit"));
}

}  // namespace
}  // namespace dirhead
