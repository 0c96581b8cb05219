// The pipelined schedules against the sequential one: for every input and
// every single fault, keyed by path, operation and occurrence, the same
// exit status, the same console bytes and the same files.
#include "run/schedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/conversions.h"
#include "run/main_run.h"
#include "testing/fake_platform.h"
#include "testing/jq.h"

namespace dirhead {
namespace {

constexpr int kDirectories = 7;

std::string Listing(int lines) {
  std::string listing = "% AREA\r\n";
  for (int i = 0; i < lines; ++i) {
    listing += "FILE" + std::to_string(i) + ".ZIP";
    listing.resize(listing.size() + 14 - (8 + std::to_string(i).size()), ' ');
    listing += "   1" + std::to_string(i % 10) + "00  01-01-96  x\r\n";
    if (i % 4 == 0) {
      listing += "               | continued\r\n";
    }
  }
  return listing;
}

// What a run leaves: status, console bytes, every file.
struct Outcome {
  int exit_status = 0;
  std::string output;
  std::string diagnosis;  // standard error
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "exit " << outcome.exit_status << ", output "
       << testing::PrintToString(outcome.output) << ", diagnosis "
       << testing::PrintToString(outcome.diagnosis) << ", files";
  for (const auto& [name, content] : outcome.files) {
    // Headers are long: what tells them apart is their number and counts.
    *out << "\n  " << name << " = "
         << testing::PrintToString(
                content.size() < 300
                    ? content
                    : content.substr(content.size() - 200, 60));
  }
}

// One input: which listings exist, which paths are links.
struct Input {
  const char* name;
  const char* scheme;
  int missing_listing;  // 0 for none
  const char* link;     // a path KindOf reports as a link, or ""
  int directories = kDirectories;
};

// A fault: `op` on `path` fails at its `occurrence`th time, and with
// `persistent` every later time too. An empty path fails the console.
struct Fault {
  std::string path;
  Op op = Op::kRead;
  long occurrence = 0;
  IoStatus status = IoStatus::kOk;
  bool persistent = false;
  std::size_t capacity = static_cast<std::size_t>(-1);  // of the disk
  int descriptors = std::numeric_limits<int>::max();    // at once
};

class ScheduleTest : public ::testing::Test {
 protected:
  static Outcome RunUnder(
      const Schedule& schedule, const Input& input,
      const std::optional<Fault>& fault,
      std::map<std::pair<std::string, Op>, long>* occurrences = nullptr,
      long* console_writes = nullptr, std::size_t* peak_use = nullptr,
      const RunOptions& options = {}) {
    FakePlatform fake;
    std::string configuration = std::to_string(input.directories) + "\r\n";
    for (int j = 1; j <= input.directories; ++j) {
      configuration += "Area " + std::to_string(j) + "\r\n";
    }
    configuration += "A/\r\nT1\r\nT2\r\n" + std::string(input.scheme) + "\r\n";
    fake.files.Add("ZEB.CFG", configuration);
    for (int j = 1; j <= input.directories; ++j) {
      const std::string listing = "A/DIR" + std::to_string(j);
      if (j != input.missing_listing) {
        fake.files.Add(listing, Listing(j * 7 % 11));
      }
      if (j % 2 == 1) {
        fake.files.Add(listing + ".HED", "old " + listing);
      }
    }
    fake.files.Add("COUNT", "old count");
    if (*input.link != '\0') {
      fake.files.MarkOther(input.link);
    }
    fake.files.set_read_chunk(97);  // several reads to every listing
    if (fault && fault->occurrence == 0) {
      fake.files.set_capacity(fault->capacity);
      fake.files.set_descriptor_limit(fault->descriptors);
    } else if (fault && fault->path.empty()) {
      fake.console.fail_from(fault->occurrence);
    } else if (fault) {
      fake.files.Plan({.path = fault->path,
                       .op = fault->op,
                       .occurrence = fault->occurrence,
                       .from_then_on = fault->persistent,
                       .status = fault->status});
    }
    Platform platform = fake.platform();
    Outcome outcome;
    outcome.exit_status = MainRun(platform, options, schedule);
    outcome.output = fake.console.output();
    outcome.diagnosis = fake.console.error_output();
    for (const std::string& name : fake.files.Names()) {
      outcome.files[name] = fake.files.Content(name);
    }
    EXPECT_EQ(fake.files.open_count(), 0);
    if (occurrences != nullptr) {
      *occurrences = fake.files.occurrences();
    }
    if (peak_use != nullptr) {
      *peak_use = fake.files.peak_use();
    }
    if (console_writes != nullptr) {
      *console_writes = static_cast<long>(std::count_if(
          fake.events.begin(), fake.events.end(), [](const std::string& event) {
            return event.starts_with("console ");
          }));
    }
    return outcome;
  }
};

const Schedule kPipelined[] = {
    // small groups, so that a run has several
    {.pipelined = true, .scan_threads = 2, .group_size = 3},
    // everything ahead at once
    {.pipelined = true, .scan_threads = 3, .group_size = 14},
    // groups without threads
    {.pipelined = true, .scan_threads = 0, .group_size = 4},
    // what one and two processors get
    PipelinedSchedule(1),
    PipelinedSchedule(2),
};

const Input kInputs[] = {
    {"all there", "Blue", 0, ""},
    {"listing 5 missing", "Blue", 5, ""},
    {"no scheme", "Grey", 0, ""},
    {"listing 4 a link", "Blue", 0, "A/DIR4"},
    {"header 2 a link", "Blue", 0, "A/DIR2.HED"},
};

TEST_F(ScheduleTest, SameOutcomeUnderEveryFault) {
  // A full disk is a disk of too little room, below; a failure keyed to
  // one operation is any other.
  const IoStatus statuses[] = {IoStatus::kDeviceError, IoStatus::kAccessDenied};
  int faulted_runs = 0;
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    std::map<std::pair<std::string, Op>, long> occurrences;
    long console_writes = 0;
    std::size_t peak_use = 0;
    const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt,
                                   &occurrences, &console_writes, &peak_use);
    std::vector<Fault> faults;
    for (const auto& [key, count] : occurrences) {
      for (long occurrence = 1; occurrence <= count; ++occurrence) {
        for (const IoStatus status : statuses) {
          faults.push_back({key.first, key.second, occurrence, status, false});
        }
        faults.push_back(
            {key.first, key.second, occurrence, IoStatus::kDeviceError, true});
      }
    }
    for (long occurrence = 1; occurrence <= console_writes; ++occurrence) {
      faults.push_back(
          {"", Op::kWrite, occurrence, IoStatus::kDeviceError, true});
    }
    // Every room from what the files hold at the start (a few bytes more
    // for what is replaced) to what the sequential run needs at its peak:
    // a run that fits sequentially must fit pipelined too.
    const std::size_t start_use = [&] {
      std::size_t use = 0;
      for (const auto& [name, content] :
           RunUnder(kSequentialSchedule, input,
                    Fault{"", Op::kWrite, 0, IoStatus::kNoSpace, false, 0})
               .files) {
        use += content.size();
      }
      return use;
    }();
    for (std::size_t capacity = start_use; capacity <= peak_use + 2;
         capacity += capacity + 29 < peak_use ? 29 : 1) {
      faults.push_back(
          {"", Op::kWrite, 0, IoStatus::kNoSpace, false, capacity});
    }
    for (const Schedule& schedule : kPipelined) {
      SCOPED_TRACE("groups of " + std::to_string(schedule.group_size) +
                   ", threads " + std::to_string(schedule.scan_threads));
      // A run that ends well does exactly the same operations (one that
      // fails may have read further ahead).
      std::map<std::pair<std::string, Op>, long> pipelined_occurrences;
      EXPECT_EQ(RunUnder(schedule, input, std::nullopt, &pipelined_occurrences),
                clean);
      if (clean.exit_status == kExitSuccess) {
        EXPECT_EQ(pipelined_occurrences, occurrences);
      }
      for (const Fault& fault : faults) {
        SCOPED_TRACE(
            fault.occurrence == 0
                ? "disk of " + std::to_string(fault.capacity) + " bytes"
                : (fault.path.empty() ? "console" : fault.path) + " op " +
                      std::to_string(static_cast<int>(fault.op)) + " #" +
                      std::to_string(fault.occurrence) + " status " +
                      std::to_string(static_cast<int>(fault.status)) +
                      (fault.persistent ? " on" : " once"));
        const Outcome sequential = RunUnder(kSequentialSchedule, input, fault);
        EXPECT_EQ(RunUnder(schedule, input, fault), sequential);
        faulted_runs += sequential.exit_status == kExitFailure ? 1 : 0;
      }
    }
  }
  EXPECT_GE(faulted_runs, 1000);
}

TEST_F(ScheduleTest, AheadOnlyWhatNoEarlierWriteCanReach) {
  // Listing 4 is a link: it is read only once header 3 is in place.
  FakePlatform fake;
  fake.files.Add("ZEB.CFG", "4\r\nA\r\nB\r\nC\r\nD\r\n\r\nT1\r\nT2\r\nRed\r\n");
  for (int j = 1; j <= 4; ++j) {
    fake.files.Add("DIR" + std::to_string(j), Listing(3));
  }
  fake.files.MarkOther("DIR4");
  Platform platform = fake.platform();
  ASSERT_EQ(MainRun(platform,
                    {.pipelined = true, .scan_threads = 2, .group_size = 14}),
            kExitSuccess);
  const auto at = [&](const std::string& event) {
    return std::find(fake.events.begin(), fake.events.end(), event) -
           fake.events.begin();
  };
  EXPECT_LT(at("replace DIR3.HED"), at("open-read DIR4"));
  // Ahead: headers 2 and 3 are one group, so listing 3 is read before
  // header 2 goes in place, by a thread or by the run itself.
  EXPECT_LT(at("open-read DIR3"), at("replace DIR2.HED"));
}

// A group of directories 7 to 10 meets a full disk once, as directory 8
// is synced: 8 is done again and the work on 9 and 10 is used again as it
// was, since it was right: their headers were composed from the lines as
// 8 left them, before 10's wider number touched them.
TEST_F(ScheduleTest, WorkAheadThatMetAFullDiskIsKept) {
  const Input input = {"ten", "Blue", 0, "", 10};
  const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt);
  ASSERT_EQ(clean.exit_status, kExitSuccess);
  const Fault full = {"A/DIR8.HED", Op::kSync, 1, IoStatus::kNoSpace, false};
  EXPECT_EQ(RunUnder({.pipelined = true, .scan_threads = 0, .group_size = 5},
                     input, full),
            clean);
}

RunOptions KeepGoing() {
  RunOptions options;
  options.keep_going = true;
  return options;
}

// Every fault keyed to an operation, for a run that met `occurrences`.
std::vector<Fault> FaultsFor(
    const std::map<std::pair<std::string, Op>, long>& occurrences) {
  std::vector<Fault> faults;
  for (const auto& [key, count] : occurrences) {
    for (long occurrence = 1; occurrence <= count; ++occurrence) {
      faults.push_back(
          {key.first, key.second, occurrence, IoStatus::kDeviceError, false});
      faults.push_back(
          {key.first, key.second, occurrence, IoStatus::kAccessDenied, true});
    }
  }
  return faults;
}

std::string FaultName(const Fault& fault) {
  return fault.path + " op " + std::to_string(static_cast<int>(fault.op)) +
         " #" + std::to_string(fault.occurrence) +
         (fault.persistent ? " on" : " once");
}

TEST_F(ScheduleTest, KeepGoingAgreesUnderEveryFault) {
  const RunOptions keep_going = KeepGoing();
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    std::map<std::pair<std::string, Op>, long> occurrences;
    const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt,
                                   &occurrences, nullptr, nullptr, keep_going);
    for (const Fault& fault : FaultsFor(occurrences)) {
      SCOPED_TRACE(FaultName(fault));
      const Outcome sequential =
          RunUnder(kSequentialSchedule, input, fault, nullptr, nullptr, nullptr,
                   keep_going);
      for (const Schedule& schedule : kPipelined) {
        EXPECT_EQ(RunUnder(schedule, input, fault, nullptr, nullptr, nullptr,
                           keep_going),
                  sequential);
      }
    }
  }
}

TEST_F(ScheduleTest, KeepGoingSkipsOnlyTheFailingDirectory) {
  const Input input = {"all there", "Blue", 0, ""};
  const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt);
  ASSERT_EQ(clean.exit_status, kExitSuccess);
  struct Kind {
    const char* name;
    const char* suffix;  // of the failing directory's path
    Op op;
    IoStatus status;
  };
  const Kind kinds[] = {
      {"listing unreadable", "", Op::kOpenForReading, IoStatus::kAccessDenied},
      {"listing missing", "", Op::kOpenForReading, IoStatus::kFileNotFound},
      {"listing read fails", "", Op::kRead, IoStatus::kDeviceError},
      {"header refused", ".HED", Op::kOpenForWriting, IoStatus::kAccessDenied},
      {"header write fails", ".HED", Op::kWrite, IoStatus::kDeviceError},
      {"header sync fails", ".HED", Op::kSync, IoStatus::kDeviceError},
      {"header rename fails", ".HED", Op::kRename, IoStatus::kDeviceError},
  };
  for (const Kind& kind : kinds) {
    for (const int failing : {1, 4, kDirectories}) {
      const std::string failing_path =
          "A/DIR" + std::to_string(failing) + kind.suffix;
      SCOPED_TRACE(std::string(kind.name) + " in " + failing_path);
      const Fault fault = {failing_path, kind.op, 1, kind.status, true};
      for (const Schedule& schedule :
           {kSequentialSchedule, kPipelined[0], kPipelined[1]}) {
        const Outcome outcome = RunUnder(schedule, input, fault, nullptr,
                                         nullptr, nullptr, KeepGoing());
        EXPECT_EQ(outcome.exit_status, kExitFailure);
        EXPECT_THAT(outcome.diagnosis,
                    testing::EndsWith("dirhead: 1 directory was skipped; the "
                                      "other headers are written\n"));
        EXPECT_EQ(std::count(outcome.diagnosis.begin(), outcome.diagnosis.end(),
                             '\n'),
                  2);
        for (int j = 1; j <= kDirectories; ++j) {
          const std::string header = "A/DIR" + std::to_string(j) + ".HED";
          if (j != failing) {
            EXPECT_EQ(outcome.files.at(header), clean.files.at(header))
                << header;
          } else if (j % 2 == 1) {
            EXPECT_EQ(outcome.files.at(header),
                      "old A/DIR" + std::to_string(j));
          } else {
            EXPECT_FALSE(outcome.files.contains(header));
          }
        }
      }
    }
  }
}

// The lines of `text`, without their ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0;
       (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// What the report of a run that left `outcome` must say, as the jq filter
// in ReportsSayWhereAndWhyUnderEveryFault prints it: found from the
// console and the files alone, never from the report; `unfaulted` is the
// same run without the fault.
std::string ExpectedReport(const Outcome& outcome, const Input& input,
                           const Outcome& unfaulted) {
  // The standard error holds a diagnosis for each directory skipped, then
  // the count of them or, when a failure stopped the run, its diagnosis.
  std::vector<std::string> errors = LinesOf(outcome.diagnosis);
  const bool counted =
      !errors.empty() &&
      errors.back().find(" skipped; the other headers are written") !=
          std::string::npos;
  if (counted) {
    errors.pop_back();
  }
  const bool failed = outcome.exit_status == kExitFailure && !counted;
  const int skipped = static_cast<int>(errors.size()) - (failed ? 1 : 0);
  std::string failure = "null";
  bool in_directories = false;
  if (failed) {
    const std::string& diagnosis = errors.back();
    static constexpr std::string_view kAt = " in module DIRHEAD  at address ";
    std::string message;
    std::string location;
    constexpr std::string_view kConsole = "dirhead: standard output: ";
    // A console that fails takes the report line with it. When it is what
    // failed, the diagnosis says so, and it fails only at the progress
    // line; when it failed after the run's own failure, the run without
    // the fault shows the report line.
    const std::string& console =
        outcome.output.find(kAt) != std::string::npos ||
                diagnosis.starts_with(kConsole)
            ? outcome.output
            : unfaulted.output;
    if (const std::size_t at = console.find(kAt); at != std::string::npos) {
      const std::size_t start = console.rfind("\r\n", at) + 2;
      message = console.substr(start, at - start);
      location = console.substr(at + kAt.size(), 9);
    } else {
      message = diagnosis.substr(kConsole.size());
      message = message.substr(0, message.find(';'));
      location = "0300:0040";
    }
    std::string file = diagnosis.substr(9, diagnosis.find(": " + message) - 9);
    if (file.starts_with("ZEB.CFG line ")) {
      file = "ZEB.CFG";
    } else if (file == "standard output" || file == "current folder") {
      file = "null";
    }
    // The folders' sync at the end is the whole run's, no directory's.
    in_directories =
        (location.starts_with("02") || location.starts_with("03")) &&
        location != LocationText(Site::kHeaderFolderSync);
    failure = "D " + file + " " + location + " " + message;
  }
  int written = 0;
  std::string directories;
  for (int j = 1; j <= input.directories; ++j) {
    const std::string header = "A/DIR" + std::to_string(j) + ".HED";
    const auto file = outcome.files.find(header);
    const bool created = file != outcome.files.end() && j % 2 == 0;
    const bool replaced = file != outcome.files.end() && j % 2 == 1 &&
                          file->second != "old A/DIR" + std::to_string(j);
    const std::string number = std::to_string(j) + ":";
    if (created || replaced) {
      ++written;
      directories +=
          number + (created && header != input.link ? "created " : "replaced ");
    } else if (!failed || j <= written + skipped) {
      directories += number + "skipped ";
    } else {
      // The directories before the failing one are each written or
      // skipped; one is failing once the run is past ZEB.CFG.
      if (in_directories) {
        directories += number + "failed ";
      }
      break;
    }
  }
  if (failed) {
    failure.replace(
        0, 1, in_directories ? std::to_string(written + skipped + 1) : "null");
  }
  std::string line = std::to_string(outcome.exit_status) + "|" + failure + "|" +
                     std::to_string(written) + " " + std::to_string(skipped) +
                     "|" + directories + "|";
  for (const std::string& error : errors) {
    line += error + "/";
  }
  return line;
}

// Every run a fault stops, or makes skip a directory, leaves a report that
// says what it did, where it failed and why, as the console and the files
// tell it; pipelined, the same report. A report that cannot be written is
// said, and nothing is left of it.
TEST_F(ScheduleTest, ReportsSayWhereAndWhyUnderEveryFault) {
  if (!JqRuns()) {
    GTEST_SKIP() << "jq, which reads the reports, runs on POSIX only";
  }
  std::vector<std::string> reports;
  std::vector<std::string> expected;
  for (const bool keep_going : {false, true}) {
    SCOPED_TRACE(keep_going);
    RunOptions options;
    options.report_path = "REPORT";
    options.keep_going = keep_going;
    for (const Input& input : kInputs) {
      SCOPED_TRACE(input.name);
      std::map<std::pair<std::string, Op>, long> occurrences;
      long console_writes = 0;
      const Outcome unfaulted =
          RunUnder(kSequentialSchedule, input, std::nullopt, &occurrences,
                   &console_writes, nullptr, options);
      std::vector<Fault> faults = FaultsFor(occurrences);
      faults.insert(faults.begin(), Fault{"", Op::kWrite, 0, IoStatus::kOk,
                                          false, static_cast<std::size_t>(-1)});
      for (long write = 1; write <= console_writes; ++write) {
        faults.push_back({"", Op::kWrite, write, IoStatus::kDeviceError, true});
      }
      for (const Fault& fault : faults) {
        SCOPED_TRACE(FaultName(fault));
        const std::optional<Fault> planned =
            fault.occurrence == 0 ? std::nullopt : std::optional(fault);
        const Outcome sequential = RunUnder(kSequentialSchedule, input, planned,
                                            nullptr, nullptr, nullptr, options);
        EXPECT_EQ(RunUnder(kPipelined[0], input, planned, nullptr, nullptr,
                           nullptr, options),
                  sequential);
        if (fault.path == "REPORT") {
          EXPECT_FALSE(sequential.files.contains("REPORT"));
          EXPECT_EQ(sequential.exit_status, kExitFailure);
          EXPECT_THAT(sequential.diagnosis,
                      testing::EndsWith("; the report is not written, and one "
                                        "there before stays as it was\n"));
          continue;
        }
        ASSERT_TRUE(sequential.files.contains("REPORT"));
        reports.push_back(sequential.files.at("REPORT"));
        expected.push_back(ExpectedReport(sequential, input, unfaulted));
      }
    }
  }
  EXPECT_GE(reports.size(), 300U);
  const std::string filter = R"jq(
      [(.exit_status | tostring),
       (.failure // null | if . == null then "null" else
          "\(.directory) \(.file) \(.location) \(.message)" end),
       "\(.counts.written) \(.counts.skipped)",
       ([.directories[] | "\(.directory):\(.outcome) "] | add // ""),
       ([.directories[] | select(.outcome == "skipped")
         | .failure.diagnosis + "/"]
        + [.failure.diagnosis // empty | . + "/"] | add // "")]
      | join("|"))jq";
  const std::vector<std::string> said = JqLines(filter, reports);
  ASSERT_EQ(said.size(), expected.size());
  for (std::size_t i = 0; i < said.size(); ++i) {
    EXPECT_EQ(said[i], expected[i]) << reports[i];
  }
}

// Logs each SyncFolders call into the fake's event log, so that its place
// among the steps shows.
class FolderSyncsLogged : public FileSystemWrapper {
 public:
  FolderSyncsLogged(FakePlatform& fake)
      : FileSystemWrapper(fake.files), fake_(fake) {}
  Status SyncFolders() override {
    fake_.log.Add("sync-folders");
    return FileSystemWrapper::SyncFolders();
  }

 private:
  FakePlatform& fake_;
};

// Every schedule syncs the headers' folders once, after the last header
// is in place and before the run ends: exit status 0 means every new name
// is on the disk.
TEST_F(ScheduleTest, TheFoldersAreSyncedOnceAfterTheLastHeader) {
  std::vector<Schedule> schedules = {kSequentialSchedule};
  schedules.insert(schedules.end(), std::begin(kPipelined),
                   std::end(kPipelined));
  for (const Schedule& schedule : schedules) {
    SCOPED_TRACE("groups of " + std::to_string(schedule.group_size));
    FakePlatform fake;
    fake.files.Add("ZEB.CFG", "3\r\nA\r\nB\r\nC\r\nA/\r\nT1\r\nT2\r\nRed\r\n");
    for (int j = 1; j <= 3; ++j) {
      fake.files.Add("A/DIR" + std::to_string(j), Listing(3));
    }
    FolderSyncsLogged files(fake);
    Platform platform{files, fake.console, fake.clock};
    ASSERT_EQ(MainRun(platform, schedule), kExitSuccess);
    const auto syncs = std::count(fake.events.begin(), fake.events.end(),
                                  std::string("sync-folders"));
    EXPECT_EQ(syncs, 1);
    const auto sync = std::find(fake.events.begin(), fake.events.end(),
                                std::string("sync-folders"));
    EXPECT_EQ(std::find(sync, fake.events.end(), "replace A/DIR3.HED"),
              fake.events.end());
    EXPECT_NE(std::find(fake.events.begin(), sync, "replace A/DIR3.HED"), sync);
    EXPECT_THAT(fake.files.unsynced_folders(), testing::IsEmpty());
  }
}

// A header's sync that fails is that header's failure: the run ends at
// 0300:0060 with the old header, or with -k skips that directory. The
// folders' sync that fails ends the run at 0300:0070 with every header in
// place, also with -k: the headers are not the disk's yet, which is no
// one directory's failure.
TEST_F(ScheduleTest, AFailedSyncNeverEndsTheRunWell) {
  const Input input = {"all there", "Blue", 0, ""};
  const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt);
  ASSERT_EQ(clean.exit_status, kExitSuccess);
  const std::string report =
      "\r\nDevice I/O error in module DIRHEAD  at address ";
  for (const bool keep_going : {false, true}) {
    RunOptions options;
    options.keep_going = keep_going;
    for (const Schedule& schedule :
         {kSequentialSchedule, kPipelined[0], kPipelined[1], kPipelined[3]}) {
      SCOPED_TRACE(std::string(keep_going ? "-k, " : "") + "groups of " +
                   std::to_string(schedule.group_size));
      const Fault header = {"A/DIR3.HED", Op::kSync, 1, IoStatus::kDeviceError,
                            false};
      const Outcome header_failed =
          RunUnder(schedule, input, header, nullptr, nullptr, nullptr, options);
      EXPECT_EQ(header_failed.exit_status, kExitFailure);
      EXPECT_EQ(header_failed.files.at("A/DIR3.HED"), "old A/DIR3");
      EXPECT_THAT(header_failed.diagnosis,
                  testing::StartsWith("dirhead: A/DIR3.HED: Device I/O error"));
      if (keep_going) {
        EXPECT_THAT(header_failed.diagnosis,
                    testing::EndsWith("1 directory was skipped; the other "
                                      "headers are written\n"));
        EXPECT_EQ(header_failed.files.at("A/DIR7.HED"),
                  clean.files.at("A/DIR7.HED"));
      } else {
        EXPECT_THAT(header_failed.output,
                    testing::EndsWith("Creating & Updating  A/DIR3.HED\r\n" +
                                      report + "0300:0060\r\n"));
      }

      const Fault folder = {"A/", Op::kSyncFolder, 1, IoStatus::kDeviceError,
                            false};
      const Outcome folder_failed =
          RunUnder(schedule, input, folder, nullptr, nullptr, nullptr, options);
      EXPECT_EQ(folder_failed.exit_status, kExitFailure);
      EXPECT_EQ(folder_failed.files, clean.files);
      EXPECT_EQ(folder_failed.output, clean.output + report + "0300:0070\r\n");
      EXPECT_EQ(folder_failed.diagnosis,
                "dirhead: A/: Device I/O error; the new headers are in place, "
                "but the disk did not confirm their names: a power loss may "
                "still take them back, so check the disk and run again\n");
    }
  }
}

TEST_F(ScheduleTest, DryRunWritesNothingAndReportsWhatTheRunWould) {
  RunOptions dry_run;
  dry_run.dry_run = true;
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    std::map<std::pair<std::string, Op>, long> occurrences;
    const Outcome untouched =
        RunUnder(kSequentialSchedule, input,
                 Fault{"", Op::kWrite, 0, IoStatus::kNoSpace, false, 0});
    RunUnder(kSequentialSchedule, input, std::nullopt, &occurrences);
    std::vector<Fault> faults = FaultsFor(occurrences);
    faults.insert(faults.begin(), Fault{"", Op::kWrite, 0, IoStatus::kOk, false,
                                        static_cast<std::size_t>(-1)});
    for (const Fault& fault : faults) {
      SCOPED_TRACE(FaultName(fault));
      const std::optional<Fault> planned =
          fault.occurrence == 0 ? std::nullopt : std::optional(fault);
      const Outcome run = RunUnder(kSequentialSchedule, input, planned);
      const Outcome dry = RunUnder(kPipelined[1], input, planned, nullptr,
                                   nullptr, nullptr, dry_run);
      EXPECT_EQ(dry.files, untouched.files);
      // What a dry run does too, it meets as the run does: the run's
      // diagnosis is among its lines, and so is its outcome. A write, a
      // sync, a rename or the lock it never makes, and "COUNT" it keeps
      // in memory.
      if (fault.occurrence == 0 ||
          (fault.path != "COUNT" &&
           (fault.op == Op::kOpenForReading || fault.op == Op::kRead ||
            fault.op == Op::kOpenForWriting))) {
        EXPECT_THAT(dry.diagnosis, testing::HasSubstr(run.diagnosis));
        EXPECT_EQ(dry.exit_status, run.exit_status);
      }
    }
  }
}

// A path too long fails at its own step under every schedule: the
// listing's as its scan starts, before "COUNT" is touched; the header's
// once "COUNT" holds the directory's numbers and the fields are laid in.
TEST_F(ScheduleTest, PathsTooLongFailAtTheirOwnStep) {
  // Each a prefix one byte too long for "DIR" and a digit, and for that
  // and ".HED".
  struct Case {
    const char* what;
    std::size_t prefix_length;
    const char* location;
    const char* count;  // what "COUNT" holds after the run
  };
  const Case cases[] = {
      {"listing path", kMaxTextLength - 3, "0200:0010", "old count"},
      {"header path", kMaxTextLength - 7, "0300:0020", "   1\r\n     0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix(c.prefix_length, 'P');
    const auto run = [&](const Schedule& schedule, const RunOptions& options) {
      FakePlatform fake;
      fake.files.Add("ZEB.CFG", "3\r\nA\r\nB\r\nC\r\n" + prefix +
                                    "\r\nT1\r\nT2\r\nBlue\r\n");
      for (int j = 1; j <= 3; ++j) {
        if (prefix.size() + 4 <= kMaxTextLength) {
          fake.files.Add(prefix + "DIR" + std::to_string(j),
                         "ONE.ZIP          100  01-01-96  x\r\n");
        }
      }
      fake.files.Add("COUNT", "old count");
      Platform platform = fake.platform();
      Outcome outcome;
      outcome.exit_status = MainRun(platform, options, schedule);
      outcome.output = fake.console.output();
      outcome.diagnosis = fake.console.error_output();
      for (const std::string& name : fake.files.Names()) {
        outcome.files[name] = fake.files.Content(name);
      }
      return outcome;
    };
    for (const RunOptions& options : {RunOptions(), KeepGoing()}) {
      SCOPED_TRACE(options.keep_going);
      const Outcome sequential = run(kSequentialSchedule, options);
      EXPECT_EQ(sequential.exit_status, kExitFailure);
      EXPECT_EQ(sequential.files.at("COUNT"), c.count);
      if (options.keep_going) {
        EXPECT_THAT(sequential.diagnosis,
                    testing::EndsWith("3 directories were skipped; the other "
                                      "headers are written\n"));
      } else {
        EXPECT_THAT(sequential.output,
                    testing::HasSubstr(
                        std::string("Illegal function call in module DIRHEAD "
                                    " at address ") +
                        c.location));
      }
      for (const Schedule& schedule : kPipelined) {
        EXPECT_EQ(run(schedule, options), sequential);
      }
    }
  }
}

// A listing that never ends, as one still being written: it gives up only
// after kGiveUp blocks, so that a run waiting for it ends at all. Past its
// first kEarly blocks it goes on only once `failed` says the run met its
// failure, so that the run is sure to fail while it is being read.
class EndlessListing : public FileSystemWrapper {
 public:
  static constexpr long kGiveUp = 200'000;
  static constexpr long kEarly = 100;

  EndlessListing(FileSystem& target, std::string path,
                 std::function<bool()> failed)
      : FileSystemWrapper(target),
        path_(std::move(path)),
        failed_(std::move(failed)) {}

  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override {
    if (path != path_) {
      return FileSystemWrapper::OpenForReading(path, reader);
    }
    *reader = std::make_unique<Endless>(*this);
    return {};
  }

  long reads() const { return reads_.load(); }

 private:
  class Endless : public Reader {
   public:
    explicit Endless(EndlessListing& listing) : listing_(listing) {}
    Status Read(char* buffer, std::size_t capacity,
                std::size_t* count) override {
      *count = 0;
      const long read = ++listing_.reads_;
      if (read == kEarly) {
        while (!listing_.failed_()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      if (read < kGiveUp) {
        static constexpr std::string_view kLines = "% a comment\r\n";
        *count = std::min(capacity, kLines.size());
        std::copy_n(kLines.begin(), *count, buffer);
      }
      return {};
    }
    Status Close() override { return {}; }

   private:
    EndlessListing& listing_;
  };

  std::string path_;
  std::function<bool()> failed_;
  std::atomic<long> reads_ = 0;
};

TEST_F(ScheduleTest, AFailingRunWaitsForNoListingAhead) {
  FakePlatform fake;
  fake.files.Add("ZEB.CFG", "3\r\nA\r\nB\r\nC\r\nA/\r\nT1\r\nT2\r\nRed\r\n");
  for (int j = 1; j <= 3; ++j) {
    fake.files.Add("A/DIR" + std::to_string(j), Listing(3));
  }
  fake.files.Plan({.path = "A/DIR1.HED",
                   .op = Op::kOpenForWriting,
                   .status = IoStatus::kDeviceError});
  EndlessListing files(fake.files, "A/DIR3", [&fake] {
    const auto occurrences = fake.files.occurrences();
    const auto opened = occurrences.find({"A/DIR1.HED", Op::kOpenForWriting});
    return opened != occurrences.end() && opened->second > 0;
  });
  Platform platform{files, fake.console, fake.clock};
  EXPECT_EQ(MainRun(platform, kPipelined[1]), kExitFailure);
  EXPECT_THAT(fake.console.error_output(),
              testing::StartsWith("dirhead: A/DIR1.HED: Device I/O error"));
  // Stopped within a block of the run's end, not when the listing ended.
  EXPECT_LT(files.reads(), EndlessListing::kGiveUp);
}

TEST_F(ScheduleTest, AListingAheadWithoutADescriptorIsReadInItsTurn) {
  const Input input = {"all there", "Blue", 0, ""};
  const Outcome clean = RunUnder(kSequentialSchedule, input, std::nullopt);
  for (const IoStatus status : {IoStatus::kNoDescriptor, IoStatus::kNoMemory}) {
    SCOPED_TRACE(static_cast<int>(status));
    const Fault once = {"A/DIR5", Op::kOpenForReading, 1, status, false};
    EXPECT_EQ(RunUnder(kPipelined[1], input, once), clean);
    // In its turn, the failure is the run's.
    const Fault always = {"A/DIR5", Op::kOpenForReading, 1, status, true};
    EXPECT_EQ(RunUnder(kPipelined[1], input, always),
              RunUnder(kSequentialSchedule, input, always));
  }
}

TEST_F(ScheduleTest, SameOutcomeUnderADescriptorLimit) {
  // Threads that read ahead hold descriptors the run's own steps may then
  // lack: the run must come out as the sequential one does, whatever the
  // limit.
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    for (int limit = 0; limit <= 6; ++limit) {
      SCOPED_TRACE("descriptors " + std::to_string(limit));
      Fault fault;
      fault.descriptors = limit;
      const Outcome sequential = RunUnder(kSequentialSchedule, input, fault);
      for (const Schedule& schedule : kPipelined) {
        EXPECT_EQ(RunUnder(schedule, input, fault), sequential);
      }
    }
  }
}

TEST_F(ScheduleTest, GroupsStartAtOneHeaderAndGrowSixteenfold) {
  constexpr int kDirectories = 290;
  FakePlatform fake;
  std::string configuration = std::to_string(kDirectories) + "\r\n";
  for (int j = 1; j <= kDirectories; ++j) {
    configuration += "Area\r\n";
    fake.files.Add("A/DIR" + std::to_string(j), Listing(2));
  }
  fake.files.Add("ZEB.CFG", configuration + "A/\r\nT1\r\nT2\r\nRed\r\n");
  Platform platform = fake.platform();
  ASSERT_EQ(MainRun(platform, {.pipelined = true,
                               .scan_threads = 0,
                               .group_size = kMaxGroupSize}),
            kExitSuccess);
  // A group is the headers put in place after the same number of
  // listings was read.
  std::vector<int> groups;
  int read = 0;
  int read_at_last_group = -1;
  for (const std::string& event : fake.events) {
    read += event.starts_with("open-read A/DIR") ? 1 : 0;
    if (event.starts_with("replace A/DIR")) {
      if (read != read_at_last_group) {
        groups.push_back(0);
        read_at_last_group = read;
      }
      ++groups.back();
    }
  }
  EXPECT_THAT(groups, testing::ElementsAre(1, 16, 256, 17));
}

}  // namespace
}  // namespace dirhead
