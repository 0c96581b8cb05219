// Every file-system operation of a whole run, failed in turn: whatever
// fails, the run reports it, exits 1 and leaves every file old or new.
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::HasSubstr;

const char* const kHeaders[] = {"A/DIR1.HED", "A/DIR2.HED", "A/DIR3.HED"};
const char* const kListings[] = {"A/DIR1", "A/DIR2", "A/DIR3"};

void SetUp(FakePlatform& fake) {
  fake.files.Add("ZEB.CFG",
                 "3\r\nOne\r\nTwo\r\nThree\r\nA/\r\nT1\r\nT2\r\nBlue\r\n");
  // Listings of more than one block, so reads fail in the middle too.
  std::string listing;
  for (int i = 0; i < 20; ++i) {
    listing += "FILE" + std::to_string(i) + ".ZIP       1000  01-01-96  x\r\n";
  }
  fake.files.Add("A/DIR1", listing);
  fake.files.Add("A/DIR2", listing + listing);
  fake.files.Add("A/DIR3", "");
  for (const char* header : kHeaders) {
    fake.files.Add(header, std::string("old ") + header);
  }
  fake.files.Add("COUNT", "old count");
}

struct Outcome {
  int exit_status;
  std::string output;
  std::map<std::string, std::string> files;
};

Outcome RunWith(long fault, IoStatus status, bool from_then_on,
                long* operations) {
  FakePlatform fake;
  SetUp(fake);
  if (fault > 0) {
    fake.files.Plan(
        {.occurrence = fault, .from_then_on = from_then_on, .status = status});
  }
  Platform platform = fake.platform();
  // The reference schedule; the pipelined one is held to the same outcome
  // under every fault by the schedule test (where a full disk met ahead is
  // retried, so a fault that passes goes unnoticed there).
  Outcome outcome{
      MainRun(platform, kSequentialSchedule), fake.console.output(), {}};
  for (const std::string& name : fake.files.Names()) {
    outcome.files[name] = fake.files.Content(name);
  }
  *operations = fake.files.operation_count();
  EXPECT_EQ(fake.files.open_count(), 0);
  return outcome;
}

TEST(MainRunFaultTest, EveryOperationFailedInTurn) {
  long clean_operations = 0;
  const Outcome clean = RunWith(0, IoStatus::kOk, false, &clean_operations);
  ASSERT_EQ(clean.exit_status, kExitSuccess);
  const std::set<std::string> complete_counts = {
      "  20\r\n    20\r\n", "  40\r\n    40\r\n", "   0\r\n     0\r\n"};

  const std::pair<IoStatus, const char*> faults[] = {
      {IoStatus::kNoSpace, "Disk full"},
      {IoStatus::kDeviceError, "Device I/O error"},
      {IoStatus::kAccessDenied, "Path/File access error"},
      {IoStatus::kLocked, "Permission denied"},
      {IoStatus::kPathNotFound, "Path not found"},
      {IoStatus::kBadName, "Bad file name"},
  };
  int faulted_runs = 0;
  for (const auto& [status, message] : faults) {
    for (const bool from_then_on : {false, true}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(message) + (from_then_on ? " from " : " at ") +
                     "operation " + std::to_string(n));
        long operations = 0;
        const Outcome outcome = RunWith(n, status, from_then_on, &operations);
        if (operations < n) {
          // The run ended before meeting the fault: it must be the clean one.
          EXPECT_EQ(outcome.exit_status, kExitSuccess);
          EXPECT_EQ(outcome.files, clean.files);
          break;
        }
        ++faulted_runs;
        EXPECT_EQ(outcome.exit_status, kExitFailure);
        EXPECT_THAT(outcome.output,
                    HasSubstr("\r\n" + std::string(message) +
                              " in module DIRHEAD  at address "));
        // Headers: new for the directories done, old from the failing one
        // on; nothing else on disk, no temporary left.
        bool failed_yet = false;
        for (const char* header : kHeaders) {
          const std::string& bytes = outcome.files.at(header);
          const bool is_new = bytes == clean.files.at(header);
          EXPECT_TRUE(is_new || bytes == std::string("old ") + header)
              << header;
          EXPECT_FALSE(failed_yet && is_new) << header << " after a failure";
          failed_yet = failed_yet || !is_new;
        }
        const std::string& count = outcome.files.at("COUNT");
        EXPECT_TRUE(count == "old count" || complete_counts.contains(count))
            << count;
        for (const char* listing : kListings) {
          EXPECT_EQ(outcome.files.at(listing), clean.files.at(listing));
        }
        EXPECT_EQ(outcome.files.size(), clean.files.size());
      }
    }
  }
  EXPECT_GE(faulted_runs, 12 * 20);
}

}  // namespace
}  // namespace dirhead
