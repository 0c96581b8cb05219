#include "run/dry_run.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::HasSubstr;

std::string Config(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// A listing line with `size` in the size field, columns 15 to 21.
std::string FileLine(const std::string& name, const std::string& size) {
  std::string line = name;
  line.resize(14, ' ');
  return line + std::string(7 - size.size(), ' ') + size + "  x\r\n";
}

class DryRunTest : public ::testing::Test {
 protected:
  int Run() {
    Platform platform = fake_.platform();
    RunOptions options;
    options.dry_run = true;
    return MainRun(platform, options, PipelinedSchedule(4));
  }

  FakePlatform fake_;
};

TEST_F(DryRunTest, SaysWhatEachHeaderWouldShowAndWhetherItChanges) {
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
  ASSERT_EQ(MainRun(reference_platform), kExitSuccess);
  for (const bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined);
    FakePlatform fake;
    arrange(fake);
    fake.files.Add("A/DIR2.HED", reference.files.Content("A/DIR2.HED"));
    fake.files.Add("A/DIR3.HED", "old");
    fake.console.set_output_terminal(true);
    std::vector<std::string> before;
    for (const std::string& name : fake.files.Names()) {
      before.push_back(name + "=" + fake.files.Content(name));
    }
    Platform platform = fake.platform();
    RunOptions options;
    options.dry_run = true;
    EXPECT_EQ(MainRun(platform, options,
                      pipelined ? PipelinedSchedule(4) : kSequentialSchedule),
              kExitSuccess);
    EXPECT_EQ(fake.console.output(),
              "A/DIR1.HED: 1 file, 2 kB, would be created\n"
              "A/DIR2.HED: 2 files, 3 kB, would be left as it is\n"
              "A/DIR3.HED: 0 files, 0 kB, would be changed\n");
    EXPECT_EQ(fake.console.error_output(), "");
    std::vector<std::string> after;
    for (const std::string& name : fake.files.Names()) {
      after.push_back(name + "=" + fake.files.Content(name));
    }
    EXPECT_EQ(after, before);
    // No lock, no screen cleared, nothing opened for writing.
    for (const std::string& event : fake.events) {
      EXPECT_FALSE(event.starts_with("lock") || event == "clear" ||
                   event.starts_with("open-write") ||
                   event.starts_with("open-scratch") ||
                   event.starts_with("replace"))
          << event;
    }
  }
}

TEST_F(DryRunTest, ReportsEveryDirectoryARunWouldStopAt) {
  fake_.files.Add("ZEB.CFG", Config({"4", "One", "Two", "Three", "Four", "A/",
                                     "T1", "T2", "Red"}));
  fake_.files.Add("A/DIR1", FileLine("ONE.ZIP", "1"));
  fake_.files.Add("A/DIR3", FileLine("BAD.ZIP", "40000%"));
  fake_.files.Add("A/DIR4", FileLine("FOUR.ZIP", "1"));
  fake_.files.SetReadOnly("A/DIR4.HED");
  fake_.files.Add("A/DIR4.HED", "old");
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(fake_.console.output(),
            "A/DIR1.HED: 1 file, 0 kB, would be created\n");
  const std::string& errors = fake_.console.error_output();
  EXPECT_THAT(errors, HasSubstr("dirhead: A/DIR2: File not found"));
  EXPECT_THAT(errors, HasSubstr("dirhead: A/DIR3: Type mismatch"));
  EXPECT_THAT(errors, HasSubstr("dirhead: A/DIR4.HED: Path/File access error"));
  EXPECT_THAT(errors,
              testing::EndsWith("dirhead: a run would stop at directory 2; 3 "
                                "directories would fail, each reported "
                                "above\n"));
  EXPECT_FALSE(fake_.files.Exists("COUNT"));
}

TEST_F(DryRunTest, WarnsOfWhatARunTakesSilently) {
  struct Case {
    const char* name;
    std::string configuration;
    std::string listing;
    std::string warning;
  };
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
    MainRun(platform, options, PipelinedSchedule(2));
    if (c.warning.empty()) {
      EXPECT_EQ(fake.console.error_output(), "");
    } else {
      EXPECT_THAT(fake.console.error_output(), HasSubstr(c.warning));
    }
  }
}

TEST_F(DryRunTest, ANumberWiderThanItsFieldIsShownWhole) {
  fake_.files.Add("ZEB.CFG", Config({"1", "One", "A/", "T1", "T2", "Red"}));
  std::string listing;
  for (int i = 0; i < 10000; ++i) {
    listing += FileLine("F.ZIP", "1");
  }
  fake_.files.Add("A/DIR1", listing);
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(),
            "A/DIR1.HED: %10000 files, 10 kB, would be created\n");
}

TEST_F(DryRunTest, AHeaderThatCannotBeReadWouldBeChanged) {
  fake_.files.Add("ZEB.CFG", Config({"1", "One", "A/", "T1", "T2", "Red"}));
  fake_.files.Add("A/DIR1", FileLine("ONE.ZIP", "1"));
  fake_.files.Add("A/DIR1.HED", "old");
  fake_.files.Plan({.path = "A/DIR1.HED",
                    .op = Op::kOpenForReading,
                    .from_then_on = true,
                    .status = IoStatus::kAccessDenied});
  EXPECT_EQ(Run(), kExitSuccess);
  EXPECT_EQ(fake_.console.output(),
            "A/DIR1.HED: 1 file, 0 kB, would be changed\n");
}

}  // namespace
}  // namespace dirhead
