#include "platform/posix/lock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A mask that takes the owner's bits still leaves a lock file of mode
// 0600, which the next run uses and finds held.
TEST_F(LockTest, TheLockFileIsMadeWithItsOwnModeWhateverTheMask) {
  const InFolder here(folder());
  const mode_t saved = umask(0277);
  PosixFileSystem first;
  const Status taken = first.LockWorkingFolder();
  umask(saved);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(ModeOf(".dirhead.lock") & 07777, 0600U);
  PosixFileSystem second;
  EXPECT_EQ(second.LockWorkingFolder().code, IoStatus::kLocked);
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
  // Whoever may read a file may hold a lock on it.
  OwnedDescriptor reader;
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
      {"a file others may open, a reader's lock on it",
       [&] {
         Put(".dirhead.lock", "");
         ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
         reader.Reset(open(lock.c_str(), O_RDONLY | O_CLOEXEC));
         ASSERT_EQ(flock(reader.get(), LOCK_SH | LOCK_NB), 0);
       },
       false},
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
      EXPECT_EQ(status.st_mode & 07777, 0600U);
      EXPECT_EQ(status.st_uid, geteuid());
      EXPECT_EQ(status.st_nlink, 1U);
      PosixFileSystem second;
      EXPECT_EQ(second.LockWorkingFolder().code, IoStatus::kLocked);
    }
    reader.Reset();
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

// Two areas whose "COUNT" is one file by two names exclude each other by
// a lock on the file itself. Once one run has replaced its "COUNT" (which
// it does rather than write a file of two names in place), the two share
// nothing, and the other area's run goes ahead. A "COUNT" of one name is
// not locked, so that a reader's lock on it holds no run out.
TEST_F(LockTest, AreasWhoseCountIsOneFileByTwoNamesExcludeEachOther) {
  area_.MakeFolder("ONE");
  area_.MakeFolder("TWO");
  Put("ONE/COUNT", "");
  ASSERT_EQ(link(Path("ONE/COUNT").c_str(), Path("TWO/COUNT").c_str()), 0);
  PosixFileSystem one;
  {
    const InFolder in_one(Path("ONE"));
    ASSERT_TRUE(one.LockWorkingFolder().ok());
  }
  {
    const InFolder in_two(Path("TWO"));
    PosixFileSystem two;
    const Status status = two.LockWorkingFolder();
    EXPECT_EQ(OutcomeOf(status),
              (Outcome{IoStatus::kLocked, Refusal::kNone, EWOULDBLOCK}));
    EXPECT_EQ(status.path, "COUNT");
    EXPECT_EQ(OutcomeOf(two.ProbeLock()), OutcomeOf(status));
    EXPECT_THAT(Names("TWO"), ElementsAre("COUNT"));
  }
  {
    const InFolder in_one(Path("ONE"));
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(one.OpenScratch("COUNT", &scratch).ok());
    ASSERT_TRUE(scratch->Rewrite("   1\r\n     1\r\n").ok());
  }
  {
    const InFolder in_two(Path("TWO"));
    PosixFileSystem two;
    EXPECT_TRUE(two.ProbeLock().ok());
    EXPECT_TRUE(two.LockWorkingFolder().ok());
  }
  EXPECT_EQ(Get("TWO/COUNT"), "");
  one.ReleaseLock();  // which held the file TWO's "COUNT" still is
  const InFolder in_two(Path("TWO"));
  const OwnedDescriptor reader(open("COUNT", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(reader.get(), LOCK_SH | LOCK_NB), 0);
  PosixFileSystem alone;
  EXPECT_TRUE(alone.ProbeLock().ok());
  EXPECT_TRUE(alone.LockWorkingFolder().ok());
}

// What ProbeLock says is what LockWorkingFolder would say, and it leaves
// everything as it was: a stale lock file of another mode stays, and so
// does the lock another run holds.
TEST_F(LockTest, AProbeAnswersAsTheLockWouldAndTakesNothing) {
  const InFolder here(folder());
  PosixFileSystem probing;
  EXPECT_TRUE(probing.ProbeLock().ok());
  EXPECT_THAT(Names(), IsEmpty());
  Put(".dirhead.lock", "");
  ASSERT_EQ(chmod(Path(".dirhead.lock").c_str(), 0644), 0);
  EXPECT_TRUE(probing.ProbeLock().ok());
  EXPECT_EQ(ModeOf(".dirhead.lock") & 07777, 0644U);
  {
    PosixFileSystem holder;
    ASSERT_TRUE(holder.LockWorkingFolder().ok());
    const Status probed = probing.ProbeLock();
    EXPECT_EQ(OutcomeOf(probed),
              (Outcome{IoStatus::kLocked, Refusal::kNone, EWOULDBLOCK}));
    EXPECT_EQ(probed.path, "");
    PosixFileSystem second;
    EXPECT_EQ(OutcomeOf(second.LockWorkingFolder()), OutcomeOf(probed));
  }
  EXPECT_TRUE(probing.ProbeLock().ok());
  EXPECT_THAT(Names(), IsEmpty());  // the holder made it anew, and removed it
  if (geteuid() != 0) {
    return;
  }
  // A folder that takes no new file of the user's: the same refusal.
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    PosixFileSystem as_nobody;
    const Status probed = as_nobody.ProbeLock();
    const Status taken = as_nobody.LockWorkingFolder();
    _exit(probed.code == IoStatus::kAccessDenied &&
                  probed.system_error == EACCES &&
                  probed.path == ".dirhead.lock" &&
                  OutcomeOf(taken) == OutcomeOf(probed) &&
                  taken.path == probed.path
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(Names(), IsEmpty());
}

std::string g_swapped_folder;  // holds SUB and the link planted beside it
int g_lock_files_opened = 0;

// Another user's swap of a folder for their link, made while the lock is
// being taken: the folder "COUNT" is in, once walked, must stay the one
// locked, not be found again by its path.
void SwapTheFolderForTheLink() {
  ASSERT_EQ(rename((g_swapped_folder + "SUB").c_str(),
                   (g_swapped_folder + "WAS").c_str()),
            0);
  ASSERT_EQ(rename((g_swapped_folder + "PLANT").c_str(),
                   (g_swapped_folder + "SUB").c_str()),
            0);
}

int SwapAtPathOpen(const char* path, int flags, mode_t mode) {
  if (!g_swapped_folder.empty() && std::strstr(path, "SUB") != nullptr) {
    SwapTheFolderForTheLink();
    g_swapped_folder.clear();
  }
  return g_real_calls.open(path, flags, mode);
}

int SwapAtSecondLockFile(int folder, const char* name, int flags, mode_t mode) {
  if (!g_swapped_folder.empty() && std::strcmp(name, ".dirhead.lock") == 0 &&
      ++g_lock_files_opened == 2) {
    SwapTheFolderForTheLink();
    g_swapped_folder.clear();
  }
  return g_real_calls.openat(folder, name, flags, mode);
}

TEST_F(LockCallsTest, TheFolderCountIsInIsLockedAsTheWalkOpenedIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give another user a folder and a link";
  }
  area_.MakeFolder("ROOTONLY");
  ASSERT_EQ(chmod(Path("ROOTONLY").c_str(), 0700), 0);
  Put("ROOTONLY/.dirhead.lock", "another user's");
  ASSERT_EQ(chown(Path("ROOTONLY/.dirhead.lock").c_str(), kNobody, kNobody), 0);
  area_.MakeFolder("USER");
  area_.MakeFolder("USER/SUB");
  Put("USER/SUB/COUNT", "");
  ASSERT_EQ(symlink("../ROOTONLY", Path("USER/PLANT").c_str()), 0);
  for (const char* name : {"USER", "USER/SUB", "USER/SUB/COUNT"}) {
    ASSERT_EQ(chown(Path(name).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(lchown(Path("USER/PLANT").c_str(), kNobody, kNobody), 0);
  area_.MakeFolder("RUN");
  ASSERT_EQ(symlink("../USER/SUB/COUNT", Path("RUN/COUNT").c_str()), 0);
  g_swapped_folder = Path("USER/");
  g_lock_files_opened = 0;
  ActiveSystemCalls().open = SwapAtPathOpen;
  ActiveSystemCalls().openat = SwapAtSecondLockFile;
  const InFolder run(Path("RUN"));
  {
    PosixFileSystem files;
    EXPECT_TRUE(files.LockWorkingFolder().ok());
    EXPECT_TRUE(g_swapped_folder.empty());  // swapped meanwhile
    EXPECT_THAT(Names("USER/WAS"), ElementsAre(".dirhead.lock", "COUNT"));
    EXPECT_THAT(Names("ROOTONLY"), ElementsAre(".dirhead.lock"));
  }
  EXPECT_EQ(Get("ROOTONLY/.dirhead.lock"), "another user's");
  EXPECT_THAT(Names("USER/WAS"), ElementsAre("COUNT"));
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
