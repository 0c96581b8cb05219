#include "platform/posix/errors.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ErrorsTest = PosixFileSystemTest;
using ErrorsCallsTest = HookedCallsTest;

// Every refusal says what the call found, with the errno that decided it
// (none where the platform decided by itself), and makes nothing; none of
// them waits: a FIFO would wait for a writer or reader, /dev/zero never
// ends, a block device is a disk.
TEST_F(ErrorsTest, RefusalsSayWhatTheyFound) {
  area_.MakeFolder("FOLDER");
  Put("READONLY", "kept");
  ASSERT_EQ(chmod(Path("READONLY").c_str(), 0444), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0666), 0);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("SOCKET");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address),
            0);
  ASSERT_EQ(symlink(Path("FIFO").c_str(), Path("TO_FIFO").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Path("TO_DEVICE").c_str()), 0);
  ASSERT_EQ(symlink("READONLY", Path("TO_READONLY").c_str()), 0);

  struct Case {
    std::string path;
    Outcome reading;
    std::optional<Outcome> writing;  // nothing: not tried
  };
  std::vector<Case> cases = {
      {Path("FOLDER"), Refused(Refusal::kFolder), Refused(Refusal::kFolder)},
      {Path("READONLY"), kFine, Refused(Refusal::kReadOnly)},  // root too
      {Path("TO_READONLY"), kFine, Refused(Refusal::kReadOnly)},
      {Path("FIFO"), Refused(Refusal::kFifo), Refused(Refusal::kFifo)},
      {Path("TO_FIFO"), Refused(Refusal::kFifo), Refused(Refusal::kFifo)},
      {socket_path, Refused(Refusal::kSocket), Refused(Refusal::kSocket)},
      // Written in place, never read.
      {"/dev/null", Refused(Refusal::kCharacterDevice), kFine},
      {"/dev/zero", Refused(Refusal::kCharacterDevice), kFine},
      {Path("TO_DEVICE"), Refused(Refusal::kCharacterDevice), kFine},
      {Path("MISSING"), {IoStatus::kFileNotFound, Refusal::kNone, ENOENT}, {}},
      {Path("MISSING/HED"),
       {IoStatus::kPathNotFound, Refusal::kNone, ENOENT},
       Outcome{IoStatus::kPathNotFound, Refusal::kNone, ENOENT}},
      {Path("READONLY/HED"),
       {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR},
       Outcome{IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
      {Path(std::string(300, 'n')),
       {IoStatus::kBadName, Refusal::kNone, ENAMETOOLONG},
       Outcome{IoStatus::kBadName, Refusal::kNone, ENAMETOOLONG}},
  };
  for (const char* name :
       {"BAD\x01NAME", "BAD*NAME", "BAD?NAME", "BAD\x7FNAME", "BAD\\\x1F"}) {
    cases.push_back(
        {Path(name), {IoStatus::kBadName}, Outcome{IoStatus::kBadName}});
  }
  // A device number no disk has, in case the refusal ever failed.
  if (mknod(Path("BLOCK").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0) {
    cases.push_back({Path("BLOCK"), Refused(Refusal::kBlockDevice),
                     Refused(Refusal::kBlockDevice)});
  }
  const std::vector<std::string> before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Status reading = TryReading(files(), c.path);
    EXPECT_EQ(OutcomeOf(reading), c.reading);
    EXPECT_EQ(reading.path, reading.ok() ? "" : c.path);
    if (c.writing) {
      const Status writing = TryReplacing(files(), c.path);
      EXPECT_EQ(OutcomeOf(writing), *c.writing);
      EXPECT_EQ(writing.path, writing.ok() ? "" : c.path);
    }
  }
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Get("READONLY"), "kept");
  close(listening);
}

// The statuses that `calls` come to when a user without privilege makes
// them: this one, or when the test runs as root, nobody, in a child
// process.
std::vector<Outcome> AsUnprivilegedUser(
    const std::function<std::vector<Outcome>()>& calls) {
  if (geteuid() != 0) {
    return calls();
  }
  int results[2];
  if (pipe(results) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    for (const Outcome& outcome : calls()) {
      // A short write shows as an outcome missing below.
      (void)write(results[1], &outcome, sizeof outcome);
    }
    _exit(0);
  }
  close(results[1]);
  std::vector<Outcome> outcomes;
  Outcome outcome;
  while (read(results[0], &outcome, sizeof outcome) ==
         static_cast<ssize_t>(sizeof outcome)) {
    outcomes.push_back(outcome);
  }
  close(results[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return outcomes;
}

// What this user may not do, each refused for what it is, with the errno
// behind it.
TEST_F(ErrorsTest, WhatThisUserMayNotDo) {
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);  // nobody may look in
  // The owner may not read or write it, though the group may.
  Put("GROUPS_ONLY", "kept");
  ASSERT_EQ(chmod(Path("GROUPS_ONLY").c_str(), 0060), 0);
  area_.MakeFolder("LOCKED");
  Put("LOCKED/OPEN", "kept");
  ASSERT_EQ(chmod(Path("LOCKED/OPEN").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("LOCKED").c_str(), 0555), 0);
  // A character device only root may open.
  const bool device =
      mknod(Path("DEVICE").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const std::vector<Outcome> outcomes = AsUnprivilegedUser([&] {
    std::vector<Outcome> got = {
        OutcomeOf(TryReading(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryReplacing(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryReplacing(files(), Path("LOCKED/NEW"))),
        OutcomeOf(TryReplacing(files(), Path("LOCKED/OPEN"))),
        OutcomeOf(TryReading(files(), Path("LOCKED/OPEN"))),
        OutcomeOf(files().ProbeReplace(Path("GROUPS_ONLY"))),
        OutcomeOf(files().ProbeReplace(Path("LOCKED/NEW"))),
        OutcomeOf(files().ProbeReplace(Path("LOCKED/OPEN"))),
        OutcomeOf(TryScratch(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryScratch(files(), Path("LOCKED/NEW"))),
        OutcomeOf(TryScratch(files(), Path("LOCKED/OPEN"))),
    };
    if (device) {
      got.push_back(OutcomeOf(TryReplacing(files(), Path("DEVICE"))));
      got.push_back(OutcomeOf(files().ProbeReplace(Path("DEVICE"))));
      got.push_back(OutcomeOf(TryScratch(files(), Path("DEVICE"))));
    }
    return got;
  });
  std::vector<Outcome> expected = {
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),  // the file would do
      kFine,
      // Probes answer as the replacements did.
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      // Rewritten in place, a file needs no room beside it.
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      kFine,
  };
  if (device) {
    for (int call = 0; call < 3; ++call) {
      expected.push_back(Refused(Refusal::kNotPermitted, EACCES));
    }
  }
  EXPECT_EQ(outcomes, expected);
  EXPECT_THAT(Names("LOCKED"), ElementsAre("OPEN"));
  EXPECT_EQ(Get("LOCKED/OPEN"), "kept");
}

// Root may write any file with a write bit, except one the file system
// holds fixed.
TEST_F(ErrorsTest, AnImmutableFileIsNotPermitted) {
  Put("FIXED", "kept");
  const int descriptor = open(Path("FIXED").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  int flags = 0;
  bool fixed = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (fixed) {
    flags |= FS_IMMUTABLE_FL;
    fixed = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!fixed) {
    close(descriptor);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  const Status status = TryReplacing(files(), Path("FIXED"));
  const PathFacts facts = files().Inspect(Path("FIXED"));
  flags &= ~FS_IMMUTABLE_FL;
  EXPECT_EQ(ioctl(descriptor, FS_IOC_SETFLAGS, &flags), 0);
  close(descriptor);
  EXPECT_EQ(OutcomeOf(status), Refused(Refusal::kNotPermitted, EPERM));
  EXPECT_TRUE(facts.exists);
  EXPECT_FALSE(facts.writable);
  EXPECT_THAT(Names(), ElementsAre("FIXED"));
}

// No descriptor left, for the process or the system: every open says so,
// the first walk of a folder's (open) as the open of a file in a folder
// the file system keeps (openat).
TEST_F(ErrorsCallsTest, OutOfDescriptorsEverywhere) {
  Put("F", "f");
  area_.MakeFolder("D");
  ActiveSystemCalls() = HookedCalls<FailOnCue>();
  for (const int error : {EMFILE, ENFILE}) {
    for (const bool folders_kept : {false, true}) {
      SCOPED_TRACE(std::string(std::strerror(error)) +
                   (folders_kept ? ", folders kept" : ", folders walked"));
      PosixFileSystem fresh;
      FileSystem& files = folders_kept ? area_.files() : fresh;
      if (folders_kept) {
        // Walked only for the folders they keep.
        (void)files.KindOf(Path("F"));
        (void)files.KindOf(Path("D/NEW"));
      }
      const Outcome none = {IoStatus::kNoDescriptor, Refusal::kNone, error};
      g_failure = error;
      g_failing_call = folders_kept ? Call::kOpenat : Call::kOpen;
      std::vector<Outcome> outcomes = {
          OutcomeOf(TryReading(files, Path("F"))),
          OutcomeOf(TryScratch(files, Path("F"))),
          OutcomeOf(TryScratch(files, Path("NEW"))),
      };
      g_failing_call = Call::kMkostemp;
      outcomes.push_back(OutcomeOf(TryReplacing(files, Path("F"))));
      outcomes.push_back(OutcomeOf(TryReplacing(files, Path("D/NEW"))));
      g_failure = 0;
      EXPECT_THAT(outcomes, testing::Each(none));
    }
  }
  EXPECT_THAT(Names(), ElementsAre("D", "F"));
  EXPECT_THAT(Names("D"), IsEmpty());
}

}  // namespace
}  // namespace dirhead::posix
