#include "platform/posix/replacement.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ReplacementTest = PosixFileSystemTest;
using ReplacementCallsTest = HookedCallsTest;

TEST_F(ReplacementTest, ReplacesThroughATemporaryBesideTheTarget) {
  Put("HED", "old");
  ASSERT_EQ(chmod(Path("HED").c_str(), 0640), 0);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // While it is written, the temporary is there and the stopping signals'
  // handler knows it.
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2U);
  EXPECT_THAT(names[0], ::testing::MatchesRegex(
                            "\\.HED\\.dirhead-" + std::to_string(getpid()) +
                            "-" + std::to_string(StartTimeOfThisProcess()) +
                            "-[A-Za-z0-9]{6}"));
  EXPECT_THAT(PendingTemporaries(), ElementsAre(Path(names[0])));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(ModeOf("HED") & 07777, 0640U);
  EXPECT_THAT(Names(), ElementsAre("HED"));
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  // Committed means done: nothing more goes in.
  EXPECT_EQ(OutcomeOf(file->Append("more")),
            (Outcome{IoStatus::kOther, Refusal::kNone, EBADF}));
  EXPECT_EQ(Get("HED"), "new");

  // Dropped uncommitted, the handler forgets it too.
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kScratch, &file).ok());
  EXPECT_EQ(PendingTemporaries().size(), 1U);
  file.reset();
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

TEST_F(ReplacementTest, ACharacterDeviceIsWrittenInPlace) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  std::unique_ptr<Replacement> full;
  ASSERT_TRUE(files().Replace("/dev/full", Durability::kDurable, &full).ok());
  EXPECT_EQ(OutcomeOf(full->Append("x")),
            (Outcome{IoStatus::kDeviceError, Refusal::kNone, ENOSPC}));
  const std::size_t descriptors = OpenDescriptorCount();
  std::unique_ptr<Replacement> null;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &null).ok());
  EXPECT_TRUE(null->Append("x").ok());
  EXPECT_TRUE(null->Sync().ok());
  EXPECT_TRUE(null->Commit().ok());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
}

// A link another put in place of a finished temporary is told as the link
// it is, with its owner, whether the sync or the commit meets it.
TEST_F(ReplacementTest, ALinkInPlaceOfTheTemporaryIsToldAsALink) {
  Put("OTHER", "planted");
  const bool root = geteuid() == 0;
  const passwd* owner = getpwuid(root ? kNobody : geteuid());
  for (const bool sync_first : {false, true}) {
    SCOPED_TRACE(sync_first ? "synced" : "committed");
    Put("F", "old");
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("F"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("new").ok());
    ASSERT_TRUE(file->Finish().ok());
    const std::string temporary = PendingTemporaries().at(0);
    ASSERT_EQ(unlink(temporary.c_str()), 0);
    ASSERT_EQ(symlink(Path("OTHER").c_str(), temporary.c_str()), 0);
    if (root) {
      ASSERT_EQ(lchown(temporary.c_str(), kNobody, kNobody), 0);
    }
    const Status status = sync_first ? file->Sync() : file->Commit();
    EXPECT_EQ(status.code, IoStatus::kAccessDenied);
    EXPECT_EQ(status.refusal, Refusal::kPlantedLink);
    EXPECT_EQ(status.owner, owner != nullptr ? owner->pw_name : "?");
    EXPECT_EQ(status.path, Path("F"));
    file.reset();
    EXPECT_EQ(Get("F"), "old");
    EXPECT_EQ(Get("OTHER"), "planted");
    unlink(temporary.c_str());
  }
}

// Once finished, a replacement finds its temporary again by name: a file
// another put there, a link there or nothing there is refused, the target
// keeps its content, and what was put there stays.
TEST_F(ReplacementTest, AFinishedTemporaryIsUsedOnlyIfItIsTheSameFile) {
  Put("OTHER", "planted");
  struct Case {
    const char* swap;
    std::function<void(const std::string& temporary)> make;
  };
  const Case cases[] = {
      {"another file",
       [&](const std::string& temporary) {
         ASSERT_EQ(link(Path("OTHER").c_str(), (temporary + ".x").c_str()), 0);
         ASSERT_EQ(rename((temporary + ".x").c_str(), temporary.c_str()), 0);
       }},
      {"a link",
       [&](const std::string& temporary) {
         ASSERT_EQ(unlink(temporary.c_str()), 0);
         ASSERT_EQ(symlink(Path("OTHER").c_str(), temporary.c_str()), 0);
       }},
      {"nothing",
       [&](const std::string& temporary) {
         ASSERT_EQ(unlink(temporary.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    for (const Durability durability :
         {Durability::kDurable, Durability::kScratch}) {
      for (const bool sync_first : {false, true}) {
        SCOPED_TRACE(
            std::string(c.swap) +
            (durability == Durability::kDurable ? " durable" : " scratch") +
            (sync_first ? " synced" : ""));
        Put("F", "old");
        std::unique_ptr<Replacement> file;
        ASSERT_TRUE(files().Replace(Path("F"), durability, &file).ok());
        ASSERT_TRUE(file->Append("new").ok());
        ASSERT_TRUE(file->Finish().ok());
        ASSERT_THAT(PendingTemporaries(), testing::SizeIs(1));
        const std::string temporary = PendingTemporaries()[0];
        c.make(temporary);
        const Status synced = sync_first ? file->Sync() : Status();
        const Status committed = file->Commit();
        EXPECT_FALSE(synced.ok() && committed.ok());
        file.reset();
        EXPECT_EQ(Get("F"), "old");
        EXPECT_EQ(Get("OTHER"), "planted");
        struct stat status {};
        EXPECT_EQ(lstat(temporary.c_str(), &status) == 0,
                  std::string(c.swap) != "nothing");
        unlink(temporary.c_str());
        EXPECT_THAT(PendingTemporaries(), IsEmpty());
      }
    }
  }
}

int g_temporary_error = 0;

// The folder refuses the new file beside the target: the refusal says so,
// whatever the reason, and nothing is made.
TEST_F(ReplacementCallsTest, AFolderThatTakesNoNewFile) {
  Put("HED", "old");
  ActiveSystemCalls().mkostemp = [](int /*folder*/, char* /*name*/,
                                    int /*flags*/, mode_t /*mode*/) {
    errno = g_temporary_error;
    return -1;
  };
  struct Case {
    int error;
    Outcome outcome;
  };
  const Case cases[] = {
      {EACCES, Refused(Refusal::kFolderTakesNoFile, EACCES)},
      {EPERM, Refused(Refusal::kFolderTakesNoFile, EPERM)},
      {EROFS, Refused(Refusal::kFolderTakesNoFile, EROFS)},
      {ENOSPC, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {EDQUOT, {IoStatus::kNoSpace, Refusal::kNone, EDQUOT}},
      {EMFILE, {IoStatus::kNoDescriptor, Refusal::kNone, EMFILE}},
      {ENFILE, {IoStatus::kNoDescriptor, Refusal::kNone, ENFILE}},
      {EIO, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_temporary_error = c.error;
    for (const char* name : {"HED", "NEW"}) {
      const Status status = TryReplacing(files(), Path(name));
      EXPECT_EQ(OutcomeOf(status), c.outcome);
      EXPECT_EQ(status.path, Path(name));
    }
  }
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

// What the calls that matter to durability did, in order: "sync NAME" for
// a replaced file's temporary (by the target's name), "sync FOLDER/" for a
// folder, "start NAME" for the start of a file's disk writes, "rename
// NAME", "syncfs FOLDER/" for the sync of a whole file system.
std::vector<std::string> g_log;
int g_file_sync_error = 0;
int g_rename_error = 0;
int g_syncfs_error = 0;
std::set<std::string> g_failing_folders;  // as logged: "D/"; fail with EIO

// The target's name for a temporary, or a folder's name with a "/".
std::string Named(const std::string& path, bool folder) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (folder) {
    return name + "/";
  }
  const std::size_t suffix = name.find(".dirhead-");
  if (name.starts_with(".") && suffix != std::string::npos) {
    return name.substr(1, suffix - 1);
  }
  return name;
}

std::string NamedDescriptor(int descriptor, bool* folder) {
  std::array<char, 4096> path{};
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
               path.data(), path.size() - 1);
  struct stat status {};
  *folder = fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
  return Named(std::string(path.data(), std::max<ssize_t>(length, 0)), *folder);
}

SystemCalls LoggingCalls() {
  SystemCalls calls = g_real_calls;
  calls.fsync = [](int descriptor) {
    bool folder = false;
    const std::string name = NamedDescriptor(descriptor, &folder);
    g_log.push_back("sync " + name);
    if (!folder && g_file_sync_error != 0) {
      errno = g_file_sync_error;
      return -1;
    }
    if (folder && g_failing_folders.contains(name)) {
      errno = EIO;
      return -1;
    }
    return g_real_calls.fsync(descriptor);
  };
  calls.start_writes = [](int descriptor) {
    bool folder = false;
    g_log.push_back("start " + NamedDescriptor(descriptor, &folder));
    return g_real_calls.start_writes(descriptor);
  };
  calls.syncfs = [](int descriptor) {
    bool folder = false;
    g_log.push_back("syncfs " + NamedDescriptor(descriptor, &folder));
    if (g_syncfs_error != 0) {
      errno = g_syncfs_error;
      return -1;
    }
    return g_real_calls.syncfs(descriptor);
  };
  calls.rename = [](int from_folder, const char* from, int to_folder,
                    const char* to) {
    g_log.push_back("rename " + Named(to, false));
    if (g_rename_error != 0) {
      errno = g_rename_error;
      return -1;
    }
    return g_real_calls.rename(from_folder, from, to_folder, to);
  };
  return calls;
}

class DurabilityTest : public HookedCallsTest {
 protected:
  DurabilityTest() {
    g_log.clear();
    g_file_sync_error = 0;
    g_rename_error = 0;
    g_syncfs_error = 0;
    g_failing_folders.clear();
    ActiveSystemCalls() = LoggingCalls();
    area_.MakeFolder("D");
    area_.MakeFolder("E");
  }

  std::unique_ptr<Replacement> Replacing(const std::string& name,
                                         Durability durability,
                                         const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    EXPECT_TRUE(files().Replace(Path(name), durability, &file).ok()) << name;
    if (file != nullptr) {
      EXPECT_TRUE(file->Append(bytes).ok()) << name;
    }
    return file;
  }
};

// A durable file is on disk before its new name is, and its folder once
// SyncFolders syncs it; a scratch file and a device are never synced, nor
// their folders.
TEST_F(DurabilityTest, ADurableCommitSyncsTheFileThenRenamesThenTheFolder) {
  Put("D/F", "old");
  ASSERT_TRUE(Replacing("D/F", Durability::kDurable, "new")->Commit().ok());
  EXPECT_THAT(g_log, ElementsAre("sync F", "rename F"));
  EXPECT_EQ(Get("D/F"), "new");
  ASSERT_TRUE(files().SyncFolders().ok());
  EXPECT_THAT(g_log, ElementsAre("sync F", "rename F", "sync D/"));

  g_log.clear();
  ASSERT_TRUE(Replacing("E/S", Durability::kScratch, "s")->Commit().ok());
  std::unique_ptr<Replacement> device;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &device).ok());
  ASSERT_TRUE(device->Sync().ok());
  ASSERT_TRUE(device->Commit().ok());
  ASSERT_TRUE(files().SyncFolders().ok());
  EXPECT_THAT(g_log, ElementsAre("rename S"));
}

// A group large enough is made durable with one sync of its file system,
// before any of its names is put in place, and each folder once after;
// a smaller group, or one with a file that is not finished, durable and
// unsynced, is synced a file at a time. A failed sync of the file system
// is the first file's and leaves every old content in place.
TEST_F(DurabilityTest, OneSyncOfTheFileSystemForALargeGroup) {
  const std::size_t large = PosixFileSystem::kOneSyncForGroupsOf;
  struct Case {
    const char* what;
    std::size_t size;
    int unfinished;  // the index of one not finished, or -1
    Durability durability;
    int syncfs_error;
    bool one_sync;
  };
  const Case cases[] = {
      {"large", large, -1, Durability::kDurable, 0, true},
      {"one too few", large - 1, -1, Durability::kDurable, 0, false},
      {"one unfinished", large, 3, Durability::kDurable, 0, false},
      {"scratch", large, -1, Durability::kScratch, 0, false},
      {"syncfs fails", large, -1, Durability::kDurable, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Replacement>> group;
    std::vector<Replacement*> members;
    for (std::size_t i = 0; i < c.size; ++i) {
      const std::string name = Numbered(i % 2 == 0 ? "D/F" : "E/F", i);
      Put(name, "old");
      group.push_back(Replacing(name, c.durability, Numbered("new", i)));
      ASSERT_NE(group.back(), nullptr);
      if (static_cast<int>(i) != c.unfinished) {
        ASSERT_TRUE(group.back()->Finish().ok());
      }
      members.push_back(group.back().get());
    }
    g_log.clear();
    g_syncfs_error = c.syncfs_error;
    std::size_t failed = 99;
    const Status synced = files().SyncAll(members, &failed);
    g_syncfs_error = 0;
    const auto syncfs_calls = static_cast<std::size_t>(std::count_if(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("syncfs "); }));
    const auto file_syncs = static_cast<std::size_t>(std::count_if(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("sync F"); }));
    EXPECT_EQ(syncfs_calls, c.one_sync ? 1U : 0U);
    const bool durable = c.durability == Durability::kDurable;
    EXPECT_EQ(file_syncs, c.one_sync || !durable ? 0U : c.size);
    EXPECT_TRUE(std::none_of(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("rename "); }));
    if (c.syncfs_error != 0) {
      EXPECT_EQ(OutcomeOf(synced),
                (Outcome{IoStatus::kDeviceError, Refusal::kNone, EIO}));
      EXPECT_EQ(failed, 0U);
      // Which files the failure hit, nobody can tell: none is synced again
      // nor put in place, and their temporaries are gone at once.
      EXPECT_THAT(PendingTemporaries(), IsEmpty());
      g_log.clear();
      for (const std::unique_ptr<Replacement>& file : group) {
        EXPECT_EQ(OutcomeOf(file->Sync()),
                  (Outcome{IoStatus::kOther, Refusal::kNone, EBADF}));
        EXPECT_FALSE(file->Commit().ok());
      }
      EXPECT_TRUE(files().SyncFolders().ok());
      EXPECT_THAT(g_log, IsEmpty());
      group.clear();
      for (std::size_t i = 0; i < c.size; ++i) {
        EXPECT_EQ(Get(Numbered(i % 2 == 0 ? "D/F" : "E/F", i)), "old");
      }
      EXPECT_THAT(PendingTemporaries(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(synced.ok());
    g_log.clear();
    for (const std::unique_ptr<Replacement>& file : group) {
      ASSERT_TRUE(file->Commit().ok());
    }
    ASSERT_TRUE(files().SyncFolders().ok());
    // Synced with the file system, a commit only renames; the folders
    // follow once each.
    if (c.one_sync) {
      ASSERT_EQ(g_log.size(), c.size + 2);
      for (std::size_t i = 0; i < c.size; ++i) {
        EXPECT_THAT(g_log[i], ::testing::StartsWith("rename F"));
      }
      EXPECT_THAT(std::vector<std::string>(g_log.end() - 2, g_log.end()),
                  ::testing::UnorderedElementsAre("sync D/", "sync E/"));
    }
    for (std::size_t i = 0; i < c.size; ++i) {
      EXPECT_EQ(Get(Numbered(i % 2 == 0 ? "D/F" : "E/F", i)),
                Numbered("new", i));
    }
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
  }
}

// The folder a synced file was renamed in is the one SyncFolders syncs,
// even where a swap has since put another folder at its path.
TEST_F(DurabilityTest, SyncFoldersSyncsTheFolderTheRenameWentThrough) {
  Put("D/F", "old");
  std::unique_ptr<Replacement> file =
      Replacing("D/F", Durability::kDurable, "new");
  ASSERT_TRUE(file->Finish().ok());
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Commit().ok());
  ASSERT_EQ(rename(Path("D").c_str(), Path("MOVED").c_str()), 0);
  area_.MakeFolder("D");
  g_log.clear();
  ASSERT_TRUE(files().SyncFolders().ok());
  EXPECT_THAT(g_log, ElementsAre("sync MOVED/"));
  EXPECT_EQ(Get("MOVED/F"), "new");
  ASSERT_TRUE(files().SyncFolders().ok());  // nothing left to sync
  EXPECT_THAT(g_log, ElementsAre("sync MOVED/"));
}

// A folder whose sync fails is the failure SyncFolders returns, with the
// errno and the folder's path as the first file renamed there spelled it
// ("" for the current folder); every other folder is synced all the same,
// and none is synced again: after a failed sync the system may have let
// the folder's changes go, and a later sync that succeeds proves nothing.
TEST_F(DurabilityTest, AFailedFolderSyncIsReportedAndNeverTriedAgain) {
  const std::string area_name = [&] {
    std::string name = folder().substr(0, folder().size() - 1);
    return name.substr(name.rfind('/') + 1) + "/";
  }();
  struct Case {
    const char* what;
    std::set<std::string> failing;
    std::string path;  // of the failure, "-" for none
  };
  const Case cases[] = {
      {"none fails", {}, "-"},
      {"D fails", {"D/"}, Path("D/")},
      {"the current folder fails", {area_name}, ""},
      {"all fail", {"D/", "E/", area_name}, "any"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InFolder in_area(folder());
    for (const std::string& name : {Path("D/A"), Path("D/B"), Path("E/C"),
                                    std::string("G"), Path("E/S")}) {
      std::unique_ptr<Replacement> file;
      ASSERT_TRUE(files()
                      .Replace(name,
                               name.ends_with("S") ? Durability::kScratch
                                                   : Durability::kDurable,
                               &file)
                      .ok());
      ASSERT_TRUE(file->Append("new").ok());
      if (name.ends_with("B")) {
        ASSERT_TRUE(file->Finish().ok());
        ASSERT_TRUE(file->Sync().ok());
      }
      ASSERT_TRUE(file->Commit().ok());
    }
    g_log.clear();
    g_failing_folders = c.failing;
    const Status synced = files().SyncFolders();
    g_failing_folders.clear();
    EXPECT_THAT(g_log, ::testing::UnorderedElementsAre("sync D/", "sync E/",
                                                       "sync " + area_name));
    if (c.path == "-") {
      EXPECT_TRUE(synced.ok());
    } else {
      EXPECT_EQ(OutcomeOf(synced),
                (Outcome{IoStatus::kDeviceError, Refusal::kNone, EIO}));
      if (c.path != "any") {
        EXPECT_EQ(synced.path, c.path);
      }
    }
    g_log.clear();
    EXPECT_TRUE(files().SyncFolders().ok());
    EXPECT_THAT(g_log, IsEmpty());
    EXPECT_EQ(Get("D/A"), "new");
    EXPECT_EQ(Get("G"), "new");
  }
}

// A failed sync or rename leaves the old content and no temporary, and
// says what the system said, whether the replacement still held its
// descriptor or let it go in Finish.
TEST_F(DurabilityTest, AFailedSyncOrRenameLeavesTheOldContent) {
  Put("D/F", "old");
  struct Case {
    int sync_error;
    int rename_error;
    bool synced_ahead;
    Outcome outcome;
  };
  const Case cases[] = {
      {EIO, 0, false, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
      {ENOSPC, 0, false, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {EDQUOT, 0, false, {IoStatus::kNoSpace, Refusal::kNone, EDQUOT}},
      {ENOSPC, 0, true, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {0, EIO, false, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
      {0, EXDEV, true, {IoStatus::kOther, Refusal::kNone, EXDEV}},
  };
  for (const bool finished : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          std::to_string(c.sync_error) + " " + std::to_string(c.rename_error) +
          " " + std::to_string(c.synced_ahead) + (finished ? " finished" : ""));
      std::unique_ptr<Replacement> file =
          Replacing("D/F", Durability::kDurable, "new");
      // Finished, the file is synced and renamed by name.
      if (finished) {
        ASSERT_TRUE(file->Finish().ok());
      }
      g_file_sync_error = c.sync_error;
      g_rename_error = c.rename_error;
      const Status status = c.synced_ahead ? file->Sync() : file->Commit();
      const Status failed =
          status.ok() && c.synced_ahead ? file->Commit() : status;
      g_file_sync_error = 0;
      g_rename_error = 0;
      EXPECT_EQ(OutcomeOf(failed), c.outcome);
      EXPECT_EQ(failed.path, Path("D/F"));
      // Failed once, it is never synced again, nor renamed, nor its folder
      // left to sync: a sync that succeeds after a failed one proves
      // nothing of bytes the system may have let go.
      g_log.clear();
      EXPECT_FALSE(file->Sync().ok());
      EXPECT_FALSE(file->Commit().ok());
      EXPECT_TRUE(files().SyncFolders().ok());
      EXPECT_THAT(g_log, IsEmpty());
      file.reset();
      EXPECT_EQ(Get("D/F"), "old");
      EXPECT_THAT(Names("D"), ElementsAre("F"));
      EXPECT_THAT(PendingTemporaries(), IsEmpty());
    }
  }
}

// Synced ahead, a group's files are only renamed by Commit (a file sync
// would fail here), and their folders wait for SyncFolders, which syncs
// each once; a file system destroyed syncs the folders it still owes.
TEST_F(DurabilityTest, SyncedAheadCommitsLeaveTheFoldersToSyncFolders) {
  std::vector<std::unique_ptr<Replacement>> group;
  for (const char* name : {"D/A", "D/B", "E/C"}) {
    group.push_back(Replacing(name, Durability::kDurable, name));
  }
  for (const auto& file : group) {
    ASSERT_TRUE(file->Sync().ok());
  }
  g_log.clear();
  g_file_sync_error = EIO;
  for (const auto& file : group) {
    ASSERT_TRUE(file->Commit().ok());
  }
  EXPECT_THAT(g_log, ElementsAre("rename A", "rename B", "rename C"));
  EXPECT_EQ(Get("E/C"), "E/C");
  g_log.clear();
  ASSERT_TRUE(files().SyncFolders().ok());
  EXPECT_THAT(g_log, ElementsAre("sync D/", "sync E/"));
  g_log.clear();
  ASSERT_TRUE(files().SyncFolders().ok());
  EXPECT_THAT(g_log, IsEmpty());

  g_file_sync_error = 0;
  {
    PosixFileSystem other;
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(other.Replace(Path("E/X"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Sync().ok());
    ASSERT_TRUE(file->Commit().ok());
    g_log.clear();
  }
  EXPECT_THAT(g_log, ElementsAre("sync E/"));
}

// The first Sync of a group starts the disk writes of every durable
// replacement open and waiting, then waits for its own file; the later
// ones wait only for theirs, their data already on its way. Scratch files,
// devices and a replacement alone start nothing.
TEST_F(DurabilityTest, TheFirstSyncOfAGroupStartsTheWritesOfAll) {
  std::unique_ptr<Replacement> a = Replacing("D/A", Durability::kDurable, "a");
  std::unique_ptr<Replacement> b = Replacing("D/B", Durability::kDurable, "b");
  std::unique_ptr<Replacement> c = Replacing("E/C", Durability::kDurable, "c");
  std::unique_ptr<Replacement> scratch =
      Replacing("D/S", Durability::kScratch, "s");
  std::unique_ptr<Replacement> device;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &device).ok());
  g_log.clear();
  ASSERT_TRUE(b->Sync().ok());
  ASSERT_EQ(g_log.size(), 4U);
  EXPECT_THAT(std::set<std::string>(g_log.begin(), g_log.begin() + 3),
              ElementsAre("start A", "start B", "start C"));
  EXPECT_EQ(g_log[3], "sync B");
  g_log.clear();
  ASSERT_TRUE(a->Sync().ok());
  ASSERT_TRUE(b->Sync().ok());  // synced already
  ASSERT_TRUE(scratch->Sync().ok());
  std::unique_ptr<Replacement> late =
      Replacing("D/L", Durability::kDurable, "l");
  ASSERT_TRUE(late->Sync().ok());
  ASSERT_TRUE(c->Sync().ok());
  EXPECT_THAT(g_log, ElementsAre("sync A", "sync L", "sync C"));
  for (const auto* file : {&a, &b, &c, &scratch, &late, &device}) {
    ASSERT_TRUE((*file)->Commit().ok());
  }
  EXPECT_EQ(Get("E/C"), "c");
}

}  // namespace
}  // namespace dirhead::posix
