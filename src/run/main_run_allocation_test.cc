// Every allocation of a whole run on the real file system, failed in turn:
// the run reports "Out of memory" and leaves every file old or new, no
// temporary file and no open descriptor. The test replaces the global
// allocator, so it has a program of its own.
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/file_system.h"
#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace {

// Allocations left before the one that fails; 0 when none is to fail.
long g_allocations_left = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left > 0 && --g_allocations_left == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}

namespace dirhead {
namespace {

const std::string kOldHeader = "old header";
const std::string kOldCount = "old count";

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

std::size_t OpenDescriptors() { return NamesIn("/proc/self/fd").size(); }

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class MainRunAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_.data(), previous_.size()), nullptr);
    std::string pattern = ::testing::TempDir() + "dirhead-memory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_.data()), 0);
    // A scratch folder left behind fails nothing.
    (void)std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // Two directories, so that one header may be new while the other is old.
  static void Fill() {
    Put("ZEB.CFG", "2\r\nOne\r\nTwo\r\n\r\nTitle\r\n\r\nBlue\r\n");
    Put("DIR1", "ONE.ZIP          100  01-01-96  x\r\n");
    Put("DIR2", "TWO.ZIP         2000  01-01-96  x\r\n");
    Put("DIR1.HED", kOldHeader);
    Put("DIR2.HED", kOldHeader);
    Put("COUNT", kOldCount);
  }

  std::array<char, 4096> previous_{};
  std::string folder_;
};

TEST_F(MainRunAllocationTest, EveryAllocationFailedInTurn) {
  const std::set<std::string> counts = {kOldCount, "   1\r\n     0\r\n",
                                        "   1\r\n     2\r\n"};
  bool ran_through = false;
  for (long failing = 1; !ran_through && failing < 100'000; ++failing) {
    SCOPED_TRACE(failing);
    Fill();
    const std::size_t descriptors = OpenDescriptors();
    int status = 0;
    std::string output;
    {
      PosixFileSystem files;
      FakePlatform fake;
      Platform platform{files, fake.console, fake.clock};
      g_allocations_left = failing;
      // One thread, so that the allocations come in one order; a pipelined
      // run scans in turn what its threads found no memory for.
      status = MainRun(platform, kSequentialSchedule);
      ran_through = g_allocations_left > 0;
      g_allocations_left = 0;
      output = fake.console.output();
    }
    if (ran_through) {
      EXPECT_EQ(status, kExitSuccess);
    } else {
      EXPECT_EQ(status, kExitFailure);
      EXPECT_THAT(output, ::testing::HasSubstr("Out of memory"));
    }
    EXPECT_THAT(NamesIn("."), ::testing::UnorderedElementsAre(
                                  "ZEB.CFG", "DIR1", "DIR2", "DIR1.HED",
                                  "DIR2.HED", "COUNT"));
    for (const char* header : {"DIR1.HED", "DIR2.HED"}) {
      const std::string content = Get(header);
      EXPECT_TRUE(content == kOldHeader || content.size() == 791U) << header;
    }
    EXPECT_TRUE(counts.contains(Get("COUNT"))) << Get("COUNT");
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (HasFailure()) {
      break;  // one failing step says enough
    }
  }
  EXPECT_TRUE(ran_through);
}

}  // namespace
}  // namespace dirhead
