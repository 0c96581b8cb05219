// Every sync of a whole run on the real file system failed in turn, as a
// failing disk fails them: fsync and syncfs give EIO at one call, or at
// one call and every later one. Whatever fails, the run ends with exit
// status 1 and a report naming the header or folder, never with 0; a
// header whose data sync failed is never renamed into place; and no
// temporary is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/file_system.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/test_area.h"
#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kDirectories = 20;  // groups of 1, 16 and 3: one syncfs

// What the hooked calls saw and are to do. The run's own thread makes
// every sync and rename.
struct Injected {
  long syncs = 0;    // fsync and syncfs calls so far
  long fail_at = 0;  // the sync that fails (0: none)
  bool from_then_on = false;
  std::set<std::string> unsynced;    // temporaries whose data sync failed
  std::vector<std::string> renamed;  // the temporaries renamed
};
Injected g_injected;

std::string NameOf(int descriptor) {
  std::array<char, 4096> path{};
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
               path.data(), path.size() - 1);
  const std::string whole(path.data(), length > 0 ? length : 0);
  return whole.substr(whole.rfind('/') + 1);
}

bool SyncFails() {
  ++g_injected.syncs;
  return g_injected.fail_at != 0 &&
         (g_injected.syncs == g_injected.fail_at ||
          (g_injected.from_then_on && g_injected.syncs > g_injected.fail_at));
}

posix::SystemCalls FailingSyncs() {
  posix::SystemCalls calls = posix::g_real_calls;
  calls.fsync = [](int descriptor) {
    if (!SyncFails()) {
      return posix::g_real_calls.fsync(descriptor);
    }
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
      g_injected.unsynced.insert(NameOf(descriptor));
    }
    errno = EIO;
    return -1;
  };
  // A failed sync of the file system may have lost any file's data: every
  // temporary there counts as unsynced.
  calls.syncfs = [](int descriptor) {
    if (!SyncFails()) {
      return posix::g_real_calls.syncfs(descriptor);
    }
    for (const std::string& name :
         posix::SortedNames("/proc/self/fd/" + std::to_string(descriptor))) {
      if (name.find(".dirhead-") != std::string::npos) {
        g_injected.unsynced.insert(name);
      }
    }
    errno = EIO;
    return -1;
  };
  calls.rename = [](int from_folder, const char* from, int to_folder,
                    const char* to) {
    g_injected.renamed.emplace_back(from);
    return posix::g_real_calls.rename(from_folder, from, to_folder, to);
  };
  return calls;
}

struct Outcome {
  int exit_status = -1;
  std::string output;
  std::string diagnosis;
  std::map<std::string, std::optional<std::string>> headers;
  std::vector<std::string> temporaries;
};

class SyncFailureTest : public ::testing::Test {
 protected:
  SyncFailureTest() {
    posix::g_real_calls = posix::ActiveSystemCalls();
    std::string configuration = std::to_string(kDirectories) + "\r\n";
    for (int j = 1; j <= kDirectories; ++j) {
      configuration += "Area " + std::to_string(j) + "\r\n";
    }
    configuration += "lists/\r\nT1\r\nT2\r\nBlue\r\n";
    area_.Put("ZEB.CFG", configuration);
    area_.MakeFolder("lists");
    for (int j = 1; j <= kDirectories; ++j) {
      const std::string name = "lists/DIR" + std::to_string(j);
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(),
                    "FILE%04d.ZIP  %7d  01-01-96  x\r\n", j, 100 * j);
      area_.Put(name, line.data());
      headers_.push_back(name + ".HED");
    }
  }
  ~SyncFailureTest() override {
    posix::ActiveSystemCalls() = posix::g_real_calls;
  }

  void PutOldHeaders() {
    for (const std::string& header : headers_) {
      area_.Put(header, "old " + header);
    }
  }

  Outcome RunWith(const Schedule& schedule, const RunOptions& options) {
    PutOldHeaders();
    g_injected.syncs = 0;
    g_injected.unsynced.clear();
    g_injected.renamed.clear();
    Outcome outcome;
    {
      const posix::InFolder in_area(area_.folder());
      FakePlatform fake;
      PosixFileSystem files;
      posix::ActiveSystemCalls() = FailingSyncs();
      Platform platform{files, fake.console, fake.clock};
      outcome.exit_status = MainRun(platform, options, schedule);
      posix::ActiveSystemCalls() = posix::g_real_calls;
      outcome.output = fake.console.output();
      outcome.diagnosis = fake.console.error_output();
    }
    for (const std::string& header : headers_) {
      outcome.headers[header] = area_.Get(header);
    }
    for (const std::string& name : area_.Names("lists")) {
      if (name.find(".dirhead-") != std::string::npos) {
        outcome.temporaries.push_back(name);
      }
    }
    return outcome;
  }

  posix::ScratchArea area_;
  std::vector<std::string> headers_;
};

TEST_F(SyncFailureTest, EverySyncThatFailsEndsTheRun) {
  const Schedule schedules[] = {
      kSequentialSchedule,
      PipelinedSchedule(1),
      PipelinedSchedule(3),
  };
  RunOptions keep_going;
  keep_going.keep_going = true;
  int faulted_runs = 0;
  for (const Schedule& schedule : schedules) {
    SCOPED_TRACE(schedule.pipelined ? "pipelined, threads " +
                                          std::to_string(schedule.scan_threads)
                                    : std::string("sequential"));
    for (const RunOptions& options : {RunOptions(), keep_going}) {
      SCOPED_TRACE(options.keep_going ? "-k" : "");
      g_injected.fail_at = 0;
      const Outcome clean = RunWith(schedule, options);
      ASSERT_EQ(clean.exit_status, kExitSuccess) << clean.diagnosis;
      const long syncs = g_injected.syncs;
      ASSERT_GE(syncs, schedule.pipelined ? 3 : kDirectories + 1);
      for (long fail_at = 1; fail_at <= syncs; ++fail_at) {
        for (const bool from_then_on : {false, true}) {
          SCOPED_TRACE("sync " + std::to_string(fail_at) +
                       (from_then_on ? " on" : " once"));
          g_injected.fail_at = fail_at;
          g_injected.from_then_on = from_then_on;
          const Outcome outcome = RunWith(schedule, options);
          ++faulted_runs;
          EXPECT_EQ(outcome.exit_status, kExitFailure);
          EXPECT_THAT(outcome.diagnosis, StartsWith("dirhead: lists/"));
          EXPECT_THAT(outcome.diagnosis, HasSubstr(": Device I/O error"));
          if (options.keep_going &&
              outcome.output.find(" in module ") == std::string::npos) {
            // Only headers' own syncs failed: their directories alone are
            // skipped.
            EXPECT_THAT(outcome.diagnosis,
                        EndsWith("; the other headers are written\n"));
          } else {
            EXPECT_THAT(
                outcome.output,
                AnyOf(EndsWith("\r\nDevice I/O error in module DIRHEAD  at "
                               "address 0300:0060\r\n"),
                      EndsWith("\r\nDevice I/O error in module DIRHEAD  at "
                               "address 0300:0070\r\n")));
          }
          for (const std::string& renamed : g_injected.renamed) {
            EXPECT_FALSE(g_injected.unsynced.contains(renamed))
                << renamed << " was renamed after its sync failed";
          }
          for (const auto& [header, bytes] : outcome.headers) {
            EXPECT_TRUE(bytes == clean.headers.at(header) ||
                        bytes == "old " + header)
                << header;
          }
          EXPECT_THAT(outcome.temporaries, ::testing::IsEmpty());
        }
      }
    }
  }
  EXPECT_GE(faulted_runs, 100);
}

// The folders' sync comes last: its failure is no directory's, so that
// even with -k it ends the run, once every header is in place.
TEST_F(SyncFailureTest, AFailedFolderSyncIsTheWholeRunsFailure) {
  RunOptions keep_going;
  keep_going.keep_going = true;
  for (const RunOptions& options : {RunOptions(), keep_going}) {
    SCOPED_TRACE(options.keep_going ? "-k" : "");
    g_injected.fail_at = 0;
    const Outcome clean = RunWith(PipelinedSchedule(3), options);
    ASSERT_EQ(clean.exit_status, kExitSuccess);
    g_injected.fail_at = g_injected.syncs;  // the last: the folder's
    g_injected.from_then_on = false;
    const Outcome outcome = RunWith(PipelinedSchedule(3), options);
    EXPECT_EQ(outcome.exit_status, kExitFailure);
    EXPECT_THAT(outcome.output,
                EndsWith("Creating & Updating  lists/DIR20.HED\r\n"
                         "\r\nDevice I/O error in module DIRHEAD  at address "
                         "0300:0070\r\n"));
    EXPECT_EQ(outcome.diagnosis,
              "dirhead: lists/: Device I/O error; the new headers are in "
              "place, but the disk did not confirm their names: a power loss "
              "may still take them back, so check the disk and run again\n");
    EXPECT_EQ(outcome.headers, clean.headers);
  }
}

}  // namespace
}  // namespace dirhead
