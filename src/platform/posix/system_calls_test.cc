/*
 * Runs locking, replacing, syncing and reading files while a hook in the system call table makes
 * calls fail with EINTR or EAGAIN. The steps must succeed regardless, so each passing check shows
 * that the failed calls were repeated. The real table goes back before the files on disk are
 * checked.
 */
#include "platform/posix/system_calls.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;

using SystemCallsTest = HookedCallsTest;

int g_interruptions = 0;
bool g_interrupt = false;
bool g_not_ready = false;

// Every call fails with EINTR every other time, and every read and write
// also finds its descriptor not ready every other time it gets through.
bool Interrupt(Call call) {
  // Starting with both flags false, a lone read takes four tries: EINTR, EAGAIN, EINTR, then
  // through.
  g_interrupt = !g_interrupt;
  if (g_interrupt) {
    ++g_interruptions;
    errno = EINTR;
    return true;
  }
  if (call == Call::kRead || call == Call::kWrite) {
    g_not_ready = !g_not_ready;
    if (g_not_ready) {
      errno = EAGAIN;
      return true;
    }
  }
  return false;
}

TEST_F(SystemCallsTest, InterruptedCallsAreRepeated) {
  Put("HED", "old");
  // Not every file system takes user attributes, so whether this worked decides if the attribute
  // is checked at the end.
  const bool attribute =
      setxattr(Path("HED").c_str(), "user.origin", "nightly", 7, 0) == 0;
  area_.MakeFolder("D");
  std::array<char, 4096> previous{};
  ASSERT_NE(getcwd(previous.data(), previous.size()), nullptr);
  // The lock is taken on the working folder, so the test area has to be that folder until the lock
  // is released.
  ASSERT_EQ(chdir(folder().c_str()), 0);
  g_interruptions = 0;
  ActiveSystemCalls() = HookedCalls<Interrupt>();

  EXPECT_TRUE(files().LockWorkingFolder().ok());
  EXPECT_TRUE(WriteWhole(Path("HED"), "new header").ok());
  EXPECT_TRUE(WriteWhole(Path("NEW"), "new file").ok());
  std::vector<std::unique_ptr<Replacement>> group(2);
  for (std::size_t i = 0; i < group.size(); ++i) {
    ASSERT_TRUE(files()
                    .Replace(Path("D/" + std::to_string(i)),
                             Durability::kDurable, &group[i])
                    .ok());
    ASSERT_TRUE(group[i]->Append("grouped").ok());
  }
  // Both replacements are open and filled before the first is synced, so they are handled as a
  // group.
  for (const auto& file : group) {
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_TRUE(file->Commit().ok());
  }
  ASSERT_TRUE(files().SyncFolders().ok());
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("HED"), &reader).ok());
  char buffer[64];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "new header");
  EXPECT_TRUE(reader->Close().ok());
  files().ReleaseLock();

  ActiveSystemCalls() = g_real_calls;
  ASSERT_EQ(chdir(previous.data()), 0);
  EXPECT_EQ(Get("NEW"), "new file");
  EXPECT_EQ(Get("D/1"), "grouped");
  EXPECT_THAT(Names(), ElementsAre("D", "HED", "NEW"));
  EXPECT_THAT(Names("D"), ElementsAre("0", "1"));
  if (attribute) {
    EXPECT_EQ(AttributesOf(Path("HED"))["user.origin"], "nightly");
  }
  // Without this floor the test would also pass if the hook were never called; EAGAIN failures are
  // not counted.
  EXPECT_GE(g_interruptions, 20);
}

}  // namespace
}  // namespace dirhead::posix
