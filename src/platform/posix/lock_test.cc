#include "platform/posix/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LockTest = PosixFileSystemTest;
using LockCallsTest = HookedCallsTest;

TEST_F(LockTest, OneLockOnTheWorkingFolderAtATime) {
  const InFolder here(folder());
  // Anyone who may only read the folder may lock the folder itself: that
  // holds no run out.
  const int reader = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
  auto first = std::make_unique<PosixFileSystem>();
  PosixFileSystem second;
  EXPECT_TRUE(first->LockWorkingFolder().ok());
  EXPECT_TRUE(first->LockWorkingFolder().ok());  // already held
  EXPECT_EQ(ModeOf(".dirhead.lock") & 07777, 0600U);
  EXPECT_EQ(OutcomeOf(second.LockWorkingFolder()),
            (Outcome{IoStatus::kLocked, Refusal::kNone, EWOULDBLOCK}));
  first.reset();  // its lock goes with it
  EXPECT_THAT(Names(), IsEmpty());
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  second.ReleaseLock();
  EXPECT_THAT(Names(), IsEmpty());
  PosixFileSystem third;
  EXPECT_TRUE(third.LockWorkingFolder().ok());
  third.ReleaseLock();
  third.ReleaseLock();  // nothing left to give up
  EXPECT_THAT(Names(), IsEmpty());
  close(reader);
}

// Whatever was left at the lock file's name holds nobody out and is never
// opened through: a file a killed run left, another user's, a link to a
// file of root's, a second name of one, a pipe. Each is removed and made
// anew, or (a file of this user's) simply locked again.
TEST_F(LockTest, WhatIsLeftAtTheLockFilesNameHoldsNobodyOut) {
  const InFolder here(folder());
  Put("SECRET", "root's own");
  ASSERT_EQ(chmod(Path("SECRET").c_str(), 0600), 0);
  const std::string lock = Path(".dirhead.lock");
  struct Case {
    const char* left;
    std::function<void()> make;
    bool needs_root;
  };
  const Case cases[] = {
      {"a stale file", [&] { Put(".dirhead.lock", ""); }, false},
      {"another user's file",
       [&] {
         Put(".dirhead.lock", "");
         ASSERT_EQ(chown(lock.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a link to root's file",
       [&] { ASSERT_EQ(symlink(Path("SECRET").c_str(), lock.c_str()), 0); },
       false},
      {"another user's link",
       [&] {
         ASSERT_EQ(symlink(Path("SECRET").c_str(), lock.c_str()), 0);
         ASSERT_EQ(lchown(lock.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a dangling link",
       [&] { ASSERT_EQ(symlink(Path("NEW").c_str(), lock.c_str()), 0); },
       false},
      {"a second name of root's file",
       [&] { ASSERT_EQ(link(Path("SECRET").c_str(), lock.c_str()), 0); },
       false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) {
      continue;
    }
    SCOPED_TRACE(c.left);
    c.make();
    {
      PosixFileSystem files;
      ASSERT_TRUE(files.LockWorkingFolder().ok());
      struct stat status {};
      ASSERT_EQ(lstat(lock.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_uid, geteuid());
      EXPECT_EQ(status.st_nlink, 1U);
      PosixFileSystem second;
      EXPECT_EQ(second.LockWorkingFolder().code, IoStatus::kLocked);
    }
    EXPECT_EQ(Get("SECRET"), "root's own");
    EXPECT_EQ(ModeOf("SECRET") & 07777, 0600U);
    EXPECT_THAT(Names(), ElementsAre("SECRET"));
  }
}

// Two runs whose "COUNT" is one file exclude each other, whichever folder
// they run in.
TEST_F(LockTest, ALinkedCountLocksTheFolderItIsIn) {
  area_.MakeFolder("SHARED");
  area_.MakeFolder("RUN");
  Put("SHARED/COUNT", "");
  ASSERT_EQ(symlink("../SHARED/COUNT", Path("RUN/COUNT").c_str()), 0);
  PosixFileSystem in_shared;
  {
    const InFolder shared(Path("SHARED"));
    ASSERT_TRUE(in_shared.LockWorkingFolder().ok());
  }
  {
    const InFolder run(Path("RUN"));
    PosixFileSystem linked;
    const Status status = linked.LockWorkingFolder();
    EXPECT_EQ(status.code, IoStatus::kLocked);
    EXPECT_EQ(status.path, "../SHARED/");
    // The lock of its own folder is given up again.
    EXPECT_THAT(Names("RUN"), ElementsAre("COUNT"));
    in_shared.ReleaseLock();
    ASSERT_TRUE(linked.LockWorkingFolder().ok());
    EXPECT_THAT(Names("RUN"), ElementsAre(".dirhead.lock", "COUNT"));
    EXPECT_THAT(Names("SHARED"), ElementsAre(".dirhead.lock", "COUNT"));
    {
      const InFolder shared(Path("SHARED"));
      EXPECT_EQ(in_shared.LockWorkingFolder().code, IoStatus::kLocked);
    }
  }
  EXPECT_THAT(Names("RUN"), ElementsAre("COUNT"));
  EXPECT_THAT(Names("SHARED"), ElementsAre("COUNT"));

  // A link within the folder takes no second lock.
  Put("RUN/REAL", "");
  ASSERT_EQ(unlink(Path("RUN/COUNT").c_str()), 0);
  ASSERT_EQ(symlink("REAL", Path("RUN/COUNT").c_str()), 0);
  const InFolder run(Path("RUN"));
  PosixFileSystem files;
  EXPECT_TRUE(files.LockWorkingFolder().ok());
  files.ReleaseLock();
  EXPECT_THAT(Names("RUN"), ElementsAre("COUNT", "REAL"));
}

int g_lock_error = 0;

// Only a lock that is held keeps a run out; a file system that cannot
// lock at all is run on unlocked, as before there was a lock.
TEST_F(LockCallsTest, AFileSystemThatCannotLockIsRunUnlocked) {
  const std::pair<int, IoStatus> cases[] = {
      {ENOLCK, IoStatus::kOk},  // NFS with its lock service down
      {EOPNOTSUPP, IoStatus::kOk},
      {EINVAL, IoStatus::kOk},
      {EWOULDBLOCK, IoStatus::kLocked},
  };
  ActiveSystemCalls().flock = [](int /*descriptor*/, int /*operation*/) {
    errno = g_lock_error;
    return -1;
  };
  const InFolder here(folder());
  const std::size_t descriptors_before = OpenDescriptorCount();
  for (const auto& [error, code] : cases) {
    SCOPED_TRACE(error);
    g_lock_error = error;
    PosixFileSystem files;
    const Status status = files.LockWorkingFolder();
    EXPECT_EQ(status.code, code);
    EXPECT_EQ(status.system_error, code == IoStatus::kOk ? 0 : error);
    // Unlocked, the run leaves no lock file that would say otherwise.
    if (code == IoStatus::kOk) {
      EXPECT_THAT(Names(), IsEmpty());
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

}  // namespace
}  // namespace dirhead::posix
