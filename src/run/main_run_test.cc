/*
 * Runs MainRun against an in-memory fake platform and checks what a user or a script could
 * observe: exit status, console and error text, file contents and the order of platform events. A
 * test first puts ZEB.CFG and the listings into the fake, may plan a fault for a path and
 * operation, then runs and reads the results back from the same fake. Output and events pile up in
 * the fake, so a test that needs several independent runs makes a new one for each. Later tests
 * pass options or a schedule, and one wraps the fake file system to look inside the run at the
 * moment a header is committed.
 */
#include "run/main_run.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "header/schemes.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A listing line: a 12-character name, the size right-aligned in columns
// 15 to 21, then a date and a description.
std::string FileLine(const std::string& name, long size) {
  // The name is padded, or cut, to 14 characters and the size fills the next seven: "FIRST.ZIP"
  // with 1500 gives nine letters, five spaces, three spaces and "1500". A size must have at most
  // seven digits, since 7 - digits.size() is unsigned and would wrap to a huge length.
  std::string line = name;
  line.resize(14, ' ');
  const std::string digits = std::to_string(size);
  line += std::string(7 - digits.size(), ' ') + digits;
  return line + "  03-01-96  Some description\r\n";
}

// googletest builds a new fixture for each TEST_F, so fake_ starts with no files, no planned
// faults and no recorded events.
class MainRunTest : public ::testing::Test {
 protected:
  int Run() {
    Platform platform = fake_.platform();
    return MainRun(platform);
  }

  FakePlatform fake_;
};

TEST_F(MainRunTest, NoDirectoriesWritesNothing) {
  fake_.console.set_output_terminal(true);
  fake_.files.Add("ZEB.CFG", "0\r\nP/\r\nT1\r\nT2\r\nBLUE\r\n");
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(), "");
  // ElementsAre matches the whole list in order, so this also proves that no COUNT file and no
  // listing is opened when the count is 0, and that the lock comes before the screen is cleared.
  EXPECT_THAT(fake_.events, ElementsAre("lock", "clear", "open-read ZEB.CFG",
                                        "close ZEB.CFG"));
}

TEST_F(MainRunTest, AnotherRunInTheFolderStopsThisOneFirst) {
  fake_.console.set_output_terminal(true);
  fake_.files.Add("ZEB.CFG", "1\r\nOne\r\nA/\r\nT1\r\nT2\r\nBLUE\r\n");
  fake_.files.Add("A/DIR1", FileLine("ONE.ZIP", 100));
  // The fault is tied to the lock on the current folder, so it strikes before ZEB.CFG is opened,
  // although the configuration and listing are good.
  fake_.files.Plan({.path = ".", .op = Op::kLock, .status = IoStatus::kLocked});
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(
      fake_.console.output(),
      "\r\nPermission denied in module DIRHEAD  at address 0100:0008\r\n");
  // Nothing but the report and the diagnosis: no file opened, not even the
  // screen cleared.
  EXPECT_THAT(fake_.events, ::testing::Each(::testing::AnyOf(
                                ::testing::StartsWith("console "),
                                ::testing::StartsWith("stderr "))));
  EXPECT_FALSE(fake_.files.Exists("COUNT"));
}

TEST_F(MainRunTest, ConfigurationFailures) {
  // The two bad counts stop at different steps: 40000 already fails at 0100:0040, while -1 gets
  // past that point and is refused at 0100:0050.
  const std::pair<std::string, std::string> cases[] = {
      {"-1\r\n",
       "Subscript out of range in module DIRHEAD  at address "
       "0100:0050"},
      {"40000\r\n", "Overflow in module DIRHEAD  at address 0100:0040"},
  };
  for (const auto& [configuration, report] : cases) {
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", configuration);
    Platform platform = fake.platform();
    EXPECT_EQ(MainRun(platform), kExitFailure);
    EXPECT_EQ(fake.console.output(), "\r\n" + report + "\r\n");
  }
  // The loop used fakes of its own, so fake_ is still empty here and the run fails at opening the
  // configuration.
  EXPECT_EQ(Run(), kExitFailure);  // no ZEB.CFG at all
  EXPECT_EQ(fake_.console.output(),
            "\r\nFile not found in module DIRHEAD  at address 0100:0010\r\n");
}

TEST_F(MainRunTest, ScreenClearedOnlyForOutputToATerminal) {
  struct Case {
    bool input_terminal;
    bool output_terminal;
  };
  // All four combinations are tried, to show that the input side has no say: with input at a
  // terminal and output redirected, no clear may reach the output.
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false},
                       Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.input_terminal << c.output_terminal);
    FakePlatform fake;
    fake.console.set_terminal(c.input_terminal);
    fake.console.set_output_terminal(c.output_terminal);
    // With a count of 0 the lines that would follow are not needed, so this one line is enough for
    // a successful run.
    fake.files.Add("ZEB.CFG", "0\r\n");
    Platform platform = fake.platform();
    EXPECT_EQ(MainRun(platform), kExitSuccess);
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "clear"),
              c.output_terminal ? 1 : 0);
  }
}

TEST_F(MainRunTest, ThreeDirectories) {
  fake_.files.Add("ZEB.CFG",
                  "3\r\nOne\r\nTwo\r\nThree\r\nA/\r\nT1\r\nT2\r\nRed\r\n");
  fake_.files.Add("A/DIR1", FileLine("FIRST.ZIP", 1500));
  fake_.files.Add("A/DIR2",
                  FileLine("SECOND.ZIP", 2500) + FileLine("THIRD.ZIP", 100));
  fake_.files.Add("A/DIR3", "");
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(),
            "Creating & Updating  A/DIR1.HED\r\n"
            "Creating & Updating  A/DIR2.HED\r\n"
            "Creating & Updating  A/DIR3.HED\r\n");
  // COUNT is rewritten for each directory and keeps the last one's totals. A/DIR3 is empty, so
  // zeros remain although the first two directories held files.
  EXPECT_EQ(fake_.files.Content("COUNT"), "   0\r\n     0\r\n");
  for (const char* header : {"A/DIR1.HED", "A/DIR2.HED", "A/DIR3.HED"}) {
    // The header has a fixed size: one file, two files or none all give 791 bytes, because the
    // numbers go into fields of fixed width.
    EXPECT_EQ(fake_.files.Content(header).size(), 791U) << header;
  }
  // Directory 2: 2 files, 2,600 bytes, 3 kilobytes.
  const std::string header2 = fake_.files.Content("A/DIR2.HED");
  // Kilobytes are rounded to the nearest: 2500 + 100 = 2,600 bytes shows as 3, while a later test
  // has 7 bytes shown as 0.
  EXPECT_THAT(header2, HasSubstr("   2"));
  EXPECT_THAT(header2, HasSubstr("     3"));
  EXPECT_EQ(fake_.files.open_count(), 0);
  EXPECT_EQ(fake_.console.error_output(), "");
}

TEST_F(MainRunTest, OrderOfStepsForOneDirectory) {
  fake_.console.set_output_terminal(true);
  fake_.files.Add("ZEB.CFG", "1\r\nOne\r\nA/\r\nT1\r\nT2\r\nblue\r\n");
  fake_.files.Add("A/DIR1", "");
  EXPECT_EQ(Run(), kExitSuccess);
  // COUNT is written and read back before the header is opened, and closed for the last time only
  // after the header is replaced. The progress line falls between opening the header and replacing
  // it. The scheme name is in small letters here and is accepted just as "Blue" is elsewhere.
  EXPECT_THAT(
      fake_.events,
      ElementsAre("lock", "clear", "open-read ZEB.CFG", "close ZEB.CFG",
                  "open-read A/DIR1", "close A/DIR1", "open-scratch COUNT",
                  "rewrite COUNT", "open-read COUNT", "close COUNT",
                  "open-write A/DIR1.HED",
                  "console Creating & Updating  A/DIR1.HED\r\n",
                  "replace A/DIR1.HED", "close COUNT"));
}

TEST_F(MainRunTest, TotalsNeverLeakBetweenDirectories) {
  // Fifty files of 1,000 bytes make totals that would show plainly if they were carried over into
  // the second directory, whose only line starts with % and is not counted as a file.
  std::string fifty;
  for (int i = 0; i < 50; ++i) {
    fifty +=
        FileLine(std::string("F").append(std::to_string(i)) + ".ZIP", 1000);
  }
  fake_.files.Add("ZEB.CFG", "2\r\nBig\r\nEmpty\r\n\r\nT1\r\nT2\r\nCYAN\r\n");
  fake_.files.Add("DIR1", fifty);
  fake_.files.Add("DIR2", "% nothing here\r\n");
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.files.Content("COUNT"), "   0\r\n     0\r\n");
  // The sixth line starts after five lines with their two-byte line ends: 4 * 107 + 111 + 5 * 2 =
  // 549. Changing the length of an earlier header line moves this offset.
  const std::string line6 =
      fake_.files.Content("DIR2.HED").substr(107 * 4 + 111 + 5 * 2, 131);
  // The file count is four characters wide and the kilobytes six, right-aligned as in COUNT, so
  // the padding is compared along with the digit.
  EXPECT_EQ(line6.substr(42, 4), "   0");
  EXPECT_EQ(line6.substr(64, 6), "     0");
}

TEST_F(MainRunTest, MissingListingStopsAfterEarlierDirectories) {
  fake_.files.Add("ZEB.CFG", "3\r\nA\r\nB\r\nC\r\n\r\nT1\r\nT2\r\nGREEN\r\n");
  fake_.files.Add("DIR1", FileLine("ONE.ZIP", 7));
  // DIR3 is there on purpose: its header must still not be written, since the run stops at DIR2
  // and does not skip it.
  fake_.files.Add("DIR3", FileLine("THREE.ZIP", 7));
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(fake_.console.output(),
            "Creating & Updating  DIR1.HED\r\n"
            "\r\nFile not found in module DIRHEAD  at address 0200:0020\r\n");
  EXPECT_TRUE(fake_.files.Exists("DIR1.HED"));
  EXPECT_FALSE(fake_.files.Exists("DIR2.HED"));
  EXPECT_FALSE(fake_.files.Exists("DIR3.HED"));
  // These are DIR1's totals, one file and 7 bytes rounded to 0 kilobytes. The missing listing
  // fails before COUNT is rewritten for DIR2.
  EXPECT_EQ(fake_.files.Content("COUNT"), "   1\r\n     0\r\n");
}

TEST_F(MainRunTest, NoSchemeStopsAtTheFirstOverlay) {
  fake_.files.Add("ZEB.CFG", "1\r\nA\r\n\r\nT1\r\nT2\r\nGrey\r\n");
  fake_.files.Add("DIR1", FileLine("ONE.ZIP", 4000));
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(fake_.console.output(),
            "\r\nIllegal function call in module DIRHEAD  at address "
            "0300:0010\r\n");
  // The unknown scheme name is noticed only when the header is built. By then the listing has been
  // counted and COUNT written, with 4,000 bytes as 4 kilobytes.
  EXPECT_EQ(fake_.files.Content("COUNT"), "   1\r\n     4\r\n");
  EXPECT_FALSE(fake_.files.Exists("DIR1.HED"));
}

TEST_F(MainRunTest, FailedHeaderWriteKeepsTheOldHeader) {
  fake_.files.Add("ZEB.CFG", "1\r\nA\r\n\r\nT1\r\nT2\r\nBROWN\r\n");
  fake_.files.Add("DIR1", "");
  fake_.files.Add("DIR1.HED", "old header");
  // The fault lasts, because a full disk met while working ahead is tried again, and a fault that
  // struck once could then pass unnoticed.
  fake_.files.Plan({.path = "DIR1.HED",
                    .op = Op::kClose,
                    .from_then_on = true,
                    .status = IoStatus::kNoSpace});
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_THAT(fake_.console.output(),
              HasSubstr("Disk full in module DIRHEAD  at address 0300:0060"));
  EXPECT_EQ(fake_.files.Content("DIR1.HED"), "old header");
}

TEST_F(MainRunTest, HeaderOpenedBeforeItsProgressLine) {
  fake_.files.Add("ZEB.CFG", "1\r\nA\r\n\r\nT1\r\nT2\r\nBROWN\r\n");
  fake_.files.Add("DIR1", "");
  fake_.files.Add("DIR1.HED", "old");
  fake_.files.Plan({.path = "DIR1.HED",
                    .op = Op::kOpenForWriting,
                    .status = IoStatus::kAccessDenied});
  EXPECT_EQ(Run(), kExitFailure);
  // The exact match shows that no "Creating & Updating" line was printed: a header that cannot be
  // opened is not announced.
  EXPECT_EQ(fake_.console.output(),
            "\r\nPath/File access error in module DIRHEAD  at address "
            "0300:0030\r\n");
  EXPECT_EQ(fake_.files.Content("DIR1.HED"), "old");
}

TEST_F(MainRunTest, ConsoleFailureIsADeviceError) {
  fake_.files.Add("ZEB.CFG", "1\r\nA\r\n\r\nT1\r\nT2\r\nBROWN\r\n");
  fake_.files.Add("DIR1", "");
  fake_.files.Add("DIR1.HED", "old header");
  fake_.console.set_failing(true);
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(fake_.files.Content("DIR1.HED"), "old header");
  // The progress line is printed while the new header is already open, so a console failure there
  // has to abandon it for the old header to stay.
  EXPECT_THAT(fake_.events, testing::Contains("abandon DIR1.HED"));
}

TEST_F(MainRunTest, KeyWaitAfterFailureOnlyAtATerminal) {
  fake_.console.set_terminal(true);
  // There is no ZEB.CFG, which is the simplest way to fail. The exact outputs in
  // ConfigurationFailures show the other side: without a terminal, no prompt follows the report.
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(fake_.console.key_waits(), 1);
  EXPECT_THAT(fake_.console.output(),
              HasSubstr("\r\nHit any key to return to system\r\n"));
}

}  // namespace
}  // namespace dirhead

namespace dirhead {
namespace {

TEST(MainRunOptionsTest, ALineOneWithoutACountIsWarnedOf) {
  // The byte-order marks are separate literals from the "2" because a hex escape takes in every
  // hex digit that follows, so "\xBF2" would be read as one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "ZEB.CFG is empty: line 1 holds the number of directories"},
      {"\r\n", "the line holds no number, so the count is 0"},
      {" \t\r\n", "the line holds no number, so the count is 0"},
      {"\xEF\xBB\xBF"
       "2\r\n",
       "it begins with a UTF-8 byte-order mark: save ZEB.CFG without one: "
       "LC_ALL=C sed -i '1s/^\\xEF\\xBB\\xBF//' ZEB.CFG"},
      {"\xFF\xFE"
       "2\r\n",
       "ZEB.CFG looks like UTF-16 text: save it as plain text in code page "
       "437: iconv -f UTF-16 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv "
       "ZEB.437 ZEB.CFG"},
      {"two\r\n",
       "\"two\" is not a number, so the count is 0: write the number of "
       "directories in digits"},
  };
  for (const auto& [configuration, why] : cases) {
    SCOPED_TRACE(configuration);
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", configuration);
    Platform platform = fake.platform();
    // A count that cannot be read is taken as 0, so the run still succeeds; only the error output
    // tells of it, and the console output stays empty.
    EXPECT_EQ(MainRun(platform), kExitSuccess);
    EXPECT_EQ(fake.console.output(), "");
    EXPECT_EQ(fake.console.error_output(),
              "dirhead: warning: ZEB.CFG line 1: no directory processed: " +
                  why + "\n");
    EXPECT_FALSE(fake.files.Exists("COUNT"));
  }
  // A count of 0, or anything that begins like a number, is no mistake.
  for (const char* configuration : {"0\r\n", " .\r\n", "&H0\r\n", "-0\r\n"}) {
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", configuration);
    Platform platform = fake.platform();
    EXPECT_EQ(MainRun(platform), kExitSuccess);
    // "-0" counts as zero, so it brings neither this warning nor the subscript error that -1
    // gives.
    EXPECT_EQ(fake.console.error_output(), "") << configuration;
  }
}

TEST(MainRunOptionsTest, DirectoryOption) {
  {
    FakePlatform fake;
    fake.files.AddFolder("srv");
    Platform platform = fake.platform();
    RunOptions options;
    options.directory = "nowhere";
    EXPECT_EQ(MainRun(platform, options, kSequentialSchedule), kExitFailure);
    EXPECT_EQ(fake.console.output(), "");
    EXPECT_THAT(fake.console.error_output(),
                testing::StartsWith("dirhead: nowhere: Path not found; -C "
                                    "names the folder to run in"));
    // The diagnosis is the sole event: the folder is entered before the lock is taken, so a wrong
    // -C locks nothing and leaves the console alone.
    EXPECT_THAT(fake.events,
                ElementsAre("stderr " + fake.console.error_output()));
  }
  {
    FakePlatform fake;
    fake.files.AddFolder("srv");
    Platform platform = fake.platform();
    RunOptions options;
    options.directory = "srv";
    // The folder exists but holds no ZEB.CFG, so the run fails after all; what matters here is
    // that entering it came first.
    EXPECT_EQ(MainRun(platform, options, kSequentialSchedule), kExitFailure);
    EXPECT_EQ(fake.events.front(), "enter srv");
  }
}

TEST(MainRunOptionsTest, AFolderGivenAsAnArgumentIsNamedInTheHint) {
  FakePlatform fake;
  fake.files.Add("srv/files/ZEB.CFG", "0\r\n");
  Platform platform = fake.platform();
  RunOptions options;
  // Both operands are warned of, but the hint names only the one that holds a ZEB.CFG.
  options.operands = {"elsewhere", "srv/files"};
  const std::string diagnosis =
      "dirhead: ZEB.CFG: File not found; srv/files holds a ZEB.CFG, but "
      "arguments do not choose the folder: run dirhead -C srv/files\n";
  EXPECT_EQ(MainRun(platform, options, kSequentialSchedule), kExitFailure);
  EXPECT_EQ(fake.console.error_output(),
            "dirhead: 'elsewhere' is ignored: options begin with -\n"
            "dirhead: 'srv/files' is ignored: options begin with -\n" +
                diagnosis);
  // Without warnings, the diagnosis alone.
  FakePlatform quiet;
  quiet.files.Add("srv/files/ZEB.CFG", "0\r\n");
  Platform quiet_platform = quiet.platform();
  // Turning warnings off drops the two "is ignored" lines and keeps the hint, which is part of the
  // failure's own diagnosis.
  options.warnings = false;
  EXPECT_EQ(MainRun(quiet_platform, options, kSequentialSchedule),
            kExitFailure);
  EXPECT_EQ(quiet.console.error_output(), diagnosis);
}

TEST(MainRunOptionsTest, TheStopNoteFollowsTheHeadersInPlace) {
  FakePlatform fake;
  fake.files.Add("ZEB.CFG",
                 "3\r\nOne\r\nTwo\r\nThree\r\nA/\r\nT\r\nT\r\nRed\r\n");
  for (const char* listing : {"A/DIR1", "A/DIR2", "A/DIR3"}) {
    fake.files.Add(listing, "");
  }
  // The third header fails at its rename, after its note was staged. The note in force must
  // therefore still be the one for two headers.
  fake.files.Plan({.path = "A/DIR3.HED",
                   .op = Op::kRename,
                   .status = IoStatus::kDeviceError});
  Platform platform = fake.platform();
  EXPECT_EQ(MainRun(platform, kSequentialSchedule), kExitFailure);
  EXPECT_EQ(fake.console.stop_note(),
            "A/DIR1.HED to A/DIR2.HED are written, the rest are as they were");
  // Before the first header is in place.
  FakePlatform early;
  // A/DIR1 is not added, so the run fails at the listing, before any header is committed.
  early.files.Add("ZEB.CFG", "1\r\nOne\r\nA/\r\nT\r\nT\r\nRed\r\n");
  Platform early_platform = early.platform();
  EXPECT_EQ(MainRun(early_platform), kExitFailure);
  EXPECT_EQ(early.console.stop_note(),
            "no header file is written, all are as they were");
}

// The fake's file system, noting at each header's Commit the stop note
// the run staged for it.
class StagedNotes : public FileSystemWrapper {
 public:
  // Keeps a reference to the fake to reach its console as well as its files, so the fake must
  // outlive this object.
  explicit StagedNotes(FakePlatform& fake)
      : FileSystemWrapper(fake.files), fake_(fake) {}

  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override {
    Status status = target().Replace(path, durability, replacement);
    // Only durable replacements are wrapped; others pass through unnoted. When Replace fails, its
    // result is handed back untouched.
    if (status.ok() && durability == Durability::kDurable) {
      *replacement = std::make_unique<Noting>(std::move(*replacement), this);
    }
    return status;
  }

  // One entry per Commit call, in commit order. It is filled without a lock, which relies on
  // commits not overlapping, even under the pipelined schedule.
  std::vector<std::string> notes;

 private:
  class Noting : public Replacement {
   public:
    Noting(std::unique_ptr<Replacement> real, StagedNotes* owner)
        : real_(std::move(real)), owner_(owner) {}
    Status Append(std::string_view bytes) override {
      return real_->Append(bytes);
    }
    Status Finish() override { return real_->Finish(); }
    Status Sync() override { return real_->Sync(); }
    Status Commit() override {
      // The note is read before the real Commit, to prove that it was staged by then; read
      // afterwards, a note staged too late would look the same.
      owner_->notes.push_back(owner_->fake_.console.staged_stop_note());
      return real_->Commit();
    }

   private:
    std::unique_ptr<Replacement> real_;
    // Not owned; the StagedNotes object must outlive the replacements it hands out.
    StagedNotes* owner_;
  };

  FakePlatform& fake_;
};

// Before each header's Commit the run stages the note that tells of it, so
// that a stop tells of a header exactly when it is in place; under either
// schedule.
TEST(MainRunOptionsTest, EachHeadersNoteIsStagedForItsCommit) {
  for (const Schedule& schedule : {kSequentialSchedule, PipelinedSchedule(4)}) {
    FakePlatform fake;
    fake.files.Add("ZEB.CFG",
                   "3\r\nOne\r\nTwo\r\nThree\r\nA/\r\nT\r\nT\r\nRed\r\n");
    for (const char* listing : {"A/DIR1", "A/DIR2", "A/DIR3"}) {
      fake.files.Add(listing, "");
    }
    StagedNotes files(fake);
    // Put together by hand instead of with fake.platform(), so that the run goes through the
    // wrapper while console and clock stay the fake's.
    Platform platform{files, fake.console, fake.clock};
    EXPECT_EQ(MainRun(platform, schedule), kExitSuccess);
    EXPECT_THAT(
        files.notes,
        ElementsAre(
            "A/DIR1.HED is written, the rest are as they were",
            "A/DIR1.HED to A/DIR2.HED are written, the rest are as they were",
            "A/DIR1.HED to A/DIR3.HED are written, the rest are as they "
            "were"));
    // Once the last Commit has succeeded, its staged note has become the one in force.
    EXPECT_EQ(fake.console.stop_note(), files.notes.back());
  }
}

TEST(MainRunOptionsTest, TheLockIsGivenUpBeforeTheKeyWait) {
  // A scheduled run that comes while a failed one waits at the terminal is
  // not kept out.
  FakePlatform fake;
  fake.console.set_terminal(true);
  fake.files.Add("ZEB.CFG", "1\r\nOne\r\nA/\r\nT\r\nT\r\nRed\r\n");
  Platform platform = fake.platform();
  EXPECT_EQ(MainRun(platform), kExitFailure);
  const auto unlock =
      std::find(fake.events.begin(), fake.events.end(), "unlock");
  const auto wait =
      std::find(fake.events.begin(), fake.events.end(), "wait-key");
  // Checked first because a missing wait would be end(), and any unlock would compare as earlier.
  // A missing unlock is itself end() and fails the comparison below.
  ASSERT_NE(wait, fake.events.end());
  EXPECT_LT(unlock, wait);
}

}  // namespace
}  // namespace dirhead
