// The built binary on many directories, on the real file system: a disk
// that holds just what a run needs, and runs killed outright at any moment.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

constexpr int kDirectories = 60;

std::string OldHeader(int j) { return "old header " + std::to_string(j); }

// `kDirectories` areas under "area/", each with a listing and an old
// header, and an old COUNT.
void MakeLibrary(const ScratchFolder& folder) {
  std::string configuration = std::to_string(kDirectories) + "\r\n";
  for (int j = 1; j <= kDirectories; ++j) {
    configuration += "Area " + std::to_string(j) + "\r\n";
  }
  folder.Put("ZEB.CFG", configuration + "area/\r\nTitle\r\n\r\nRed\r\n");
  for (int j = 1; j <= kDirectories; ++j) {
    std::string listing;
    for (int i = 0; i <= j % 7; ++i) {
      // Appended piece by piece: g++ 12 at -O3 takes a literal joined in
      // front for an overlapping copy (-Wrestrict).
      listing += 'F';
      listing += std::to_string(i);
      listing += ".ZIP           1234  01-01-96  x\r\n";
    }
    folder.Put("area/DIR" + std::to_string(j), listing);
    folder.Put("area/DIR" + std::to_string(j) + ".HED", OldHeader(j));
  }
  folder.Put("COUNT", "old count");
}

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PipelineTest, NearlyFullDiskStillTakesTheWholeRun) {
  if (kWindows) {
    GTEST_SKIP() << "needs a tmpfs mounted in a private namespace";
  }
  if (!IsRoot() || !Succeeds("unshare -m true")) {
    GTEST_SKIP() << "needs root and unshare -m for a private tmpfs";
  }
  // The run in a tmpfs filled to 8 KiB short: room for the one temporary
  // header and the one temporary COUNT a sequential run holds at a time
  // (a page each), not for the headers a pipelined run writes ahead.
  ScratchFolder folder;
  MakeLibrary(folder);
  const RunResult result = RunShell(
      folder.path(),
      "mkdir saved out && unshare -m sh -c '"
      "mount -t tmpfs -o size=2m tmpfs saved && cp -a ZEB.CFG COUNT area "
      "saved/ && cd saved && "
      "free=$(df --output=avail -B1 . | tail -1) && "
      "dd if=/dev/zero of=filler bs=4096 count=$(( (free - 8192) / 4096 )) "
      "2>/dev/null && "
      "\"$DIRHEAD\"; status=$?; rm filler; cp -a COUNT area ../out/; "
      "exit $status'");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  for (int j = 1; j <= kDirectories; ++j) {
    EXPECT_EQ(folder.Get("out/area/DIR" + std::to_string(j) + ".HED").size(),
              791U)
        << j;
  }
  EXPECT_EQ(folder.Get("out/COUNT"), "   5\r\n     6\r\n");  // directory 60
  for (const std::string& name : folder.Names()) {
    EXPECT_EQ(name.find(".dirhead-"), std::string::npos) << name;
  }
}

TEST(PipelineTest, KilledAtAnyMomentEveryHeaderIsWhole) {
  if (kWindows) {
    GTEST_SKIP() << "needs a shell to kill the run at a given moment";
  }
  ScratchFolder reference;
  MakeLibrary(reference);
  ASSERT_EQ(RunDirhead(reference.path()).exit_status, 0);
  // From before the first header to after the last, in small steps.
  for (int delay_us = 0; delay_us <= 50000; delay_us += 5000) {
    SCOPED_TRACE(delay_us);
    ScratchFolder folder;
    MakeLibrary(folder);
    RunShell(folder.path(), "\"$DIRHEAD\" & sleep " +
                                std::to_string(delay_us / 1e6) +
                                "; kill -9 $! 2>/dev/null; wait");
    for (int j = 1; j <= kDirectories; ++j) {
      const std::string header = "area/DIR" + std::to_string(j) + ".HED";
      const std::string bytes = folder.Get(header);
      EXPECT_TRUE(bytes == OldHeader(j) || bytes == reference.Get(header))
          << header << ": " << bytes.size() << " bytes";
    }
  }
}

TEST(PipelineTest, StoppedAtAnyMomentLeavesNoTemporary) {
  if (kWindows) {
    GTEST_SKIP() << "needs a shell to signal the run at a given moment";
  }
  ScratchFolder reference;
  MakeLibrary(reference);
  ASSERT_EQ(RunDirhead(reference.path()).exit_status, 0);
  // A signal may land on any of the run's threads. (A shell starts a
  // background job with SIGINT ignored, so SIGINT itself is not tried.)
  for (const char* signal : {"TERM", "HUP"}) {
    for (int delay_us = 0; delay_us <= 50000; delay_us += 10000) {
      SCOPED_TRACE(std::string(signal) + " after " + std::to_string(delay_us));
      ScratchFolder folder;
      MakeLibrary(folder);
      RunShell(folder.path(), "\"$DIRHEAD\" & sleep " +
                                  std::to_string(delay_us / 1e6) + "; kill -" +
                                  signal + " $! 2>/dev/null; wait");
      for (int j = 1; j <= kDirectories; ++j) {
        const std::string header = "area/DIR" + std::to_string(j) + ".HED";
        const std::string bytes = folder.Get(header);
        EXPECT_TRUE(bytes == OldHeader(j) || bytes == reference.Get(header))
            << header << ": " << bytes.size() << " bytes";
      }
      for (const std::string& name : folder.Names()) {
        EXPECT_EQ(name.find(".dirhead-"), std::string::npos) << name;
      }
    }
  }
}

}  // namespace
}  // namespace dirhead::testing
