#include "platform/windows/replacement.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first drive letter from Q on that names no drive here.
std::optional<char> MissingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Z'; ++letter) {
    if ((drives & (1UL << static_cast<unsigned>(letter - 'A'))) == 0) {
      return letter;
    }
  }
  return std::nullopt;
}

// Windows's own names and what decided each refusal.
TEST_F(WindowsFileSystemTest, RefusedReplacementsCreateNothing) {
  area_.Put("READONLY", "kept");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  const Refused cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied, 0, Refusal::kReadOnly},
      {Path("FOLDER"), IoStatus::kAccessDenied, 0, Refusal::kFolder},
      {Path("FOLDER\\"), IoStatus::kAccessDenied, 0, Refusal::kFolder},
      {Path("MISSING\\HED"), IoStatus::kPathNotFound, ERROR_PATH_NOT_FOUND,
       Refusal::kNone},
      {Path("BAD\x01NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD<NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD>NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD\"NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD|NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD?NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD*NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("BAD:NAME"), IoStatus::kBadName, 0, Refusal::kNone},  // a stream
      {"1:\\HED", IoStatus::kBadName, 0, Refusal::kNone},  // no drive letter
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<Replacement> file;
    ExpectRefused(c, files().Replace(c.path, Durability::kDurable, &file));
    EXPECT_EQ(file, nullptr);
  }
  // A drive that does not exist is a path that does not; what Windows
  // tells of it differs from wine.
  const std::optional<char> drive = MissingDrive();
  ASSERT_TRUE(drive.has_value()) << "every drive letter is taken";
  for (const std::string& path : {std::string(1, *drive) + ":\\HED",
                                  std::string(1, *drive) + ":\\A\\HED"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<Replacement> file;
    const Status status = files().Replace(path, Durability::kDurable, &file);
    EXPECT_EQ(status.code, IoStatus::kPathNotFound);
    EXPECT_NE(status.system_error, 0);
    EXPECT_EQ(status.path, path);
  }
  EXPECT_EQ(area_.Get("READONLY"), "kept");
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER", "READONLY"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

TEST_F(WindowsFileSystemTest, FileHeldWithoutSharingIsLocked) {
  area_.Put("HED", "old");
  // Held before the start: refused at once, nothing created.
  HANDLE held = HoldUnshared("HED");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::unique_ptr<Replacement> file;
  ExpectRefused(
      {Path("HED"), IoStatus::kLocked, ERROR_SHARING_VIOLATION, Refusal::kNone},
      files().Replace(Path("HED"), Durability::kDurable, &file));
  CloseHandle(held);
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));

  // Taken between the start and the commit: the replacement fails, the
  // old content stays and the temporary goes.
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  held = HoldUnshared("HED");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status committed = file->Commit();
  CloseHandle(held);
  EXPECT_THAT(committed.code,
              ::testing::AnyOf(IoStatus::kLocked, IoStatus::kAccessDenied));
  EXPECT_NE(committed.system_error, 0);
  EXPECT_EQ(committed.path, Path("HED"));
  EXPECT_EQ(area_.Get("HED"), "old");
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

// NUL is a device in any folder: written in place, with no temporary, and
// never read (reading is refused above).
TEST_F(WindowsFileSystemTest, ReservedNamesAreDevicesWrittenInPlace) {
  for (const std::string& path : {std::string("NUL"), Path("NUL")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(path, Durability::kDurable, &file).ok());
    EXPECT_TRUE(file->Append("x").ok());
    EXPECT_THAT(PendingNames(), IsEmpty());
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_TRUE(file->Commit().ok());
    EXPECT_EQ(files().KindOf(path), PathKind::kOther);
    EXPECT_TRUE(files().Inspect(path).exists);
  }
  EXPECT_THAT(area_.Names(""), IsEmpty());
}

// Whether another program could open `name` of the area sharing nothing:
// never while a handle of the run is open on it.
bool OpensUnshared(const WindowsArea& area, const std::string& name) {
  const HANDLE handle =
      CreateFileW(area.Native(name).c_str(), GENERIC_READ, 0, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(handle);
  return true;
}

// A finished replacement waits without a handle; Sync and Commit find the
// temporary again by name.
TEST_F(WindowsFileSystemTest, FinishedReplacementHoldsNoHandle) {
  for (const Durability durability :
       {Durability::kDurable, Durability::kScratch}) {
    SCOPED_TRACE(durability == Durability::kDurable ? "durable" : "scratch");
    area_.Put("HED", "old");
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("HED"), durability, &file).ok());
    ASSERT_TRUE(file->Append("new").ok());
    ASSERT_EQ(PendingNames().size(), 1U);
    const std::string temporary = PendingNames()[0];
    EXPECT_FALSE(OpensUnshared(area_, temporary));
    ASSERT_TRUE(file->Finish().ok());
    EXPECT_TRUE(OpensUnshared(area_, temporary));
    EXPECT_FALSE(file->Append("more").ok());
    EXPECT_TRUE(file->Finish().ok());
    ASSERT_TRUE(file->Sync().ok());
    EXPECT_TRUE(OpensUnshared(area_, temporary));
    EXPECT_EQ(area_.Get("HED"), "old");
    ASSERT_TRUE(file->Commit().ok());
    EXPECT_EQ(area_.Get("HED"), "new");
    EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
    EXPECT_THAT(PendingNames(), IsEmpty());
  }
  {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("dropped").ok());
    ASSERT_TRUE(file->Finish().ok());
  }
  EXPECT_EQ(area_.Get("HED"), "new");
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
  EXPECT_THAT(PendingNames(), IsEmpty());
  // A device is written in place: nothing to find again.
  std::unique_ptr<Replacement> device;
  ASSERT_TRUE(files().Replace("NUL", Durability::kDurable, &device).ok());
  ASSERT_TRUE(device->Append("x").ok());
  EXPECT_TRUE(device->Finish().ok());
  EXPECT_TRUE(device->Sync().ok());
  EXPECT_TRUE(device->Commit().ok());
}

// While a finished temporary has no handle, anyone who may write the
// folder may remove it or put another file under its name: that file is
// neither put in place nor deleted, and the old content stays.
TEST_F(WindowsFileSystemTest, FinishedTemporaryTakenOverIsNotCommitted) {
  struct Case {
    const char* what;
    bool replaced;  // another file under the name, or none
    bool synced_first;
  };
  const Case cases[] = {
      {"removed, then committed", false, false},
      {"removed, then synced", false, true},
      {"another file, then committed", true, false},
      {"another file, then synced", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    area_.Put("HED", "old");
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("new").ok());
    const std::string temporary = PendingNames().at(0);
    ASSERT_TRUE(file->Finish().ok());
    // Made while the temporary still exists, so that the file system cannot
    // give it the temporary's number again.
    if (c.replaced) {
      area_.Put("FOREIGN", "foreign");
    }
    ASSERT_NE(DeleteFileW(area_.Native(temporary).c_str()), 0);
    if (c.replaced) {
      ASSERT_NE(MoveFileW(area_.Native("FOREIGN").c_str(),
                          area_.Native(temporary).c_str()),
                0);
    }
    if (c.synced_first) {
      const Status synced = file->Sync();
      EXPECT_FALSE(synced.ok());
      EXPECT_EQ(synced.path, Path("HED"));
    }
    const Status committed = file->Commit();
    EXPECT_FALSE(committed.ok());
    EXPECT_EQ(committed.path, Path("HED"));
    file.reset();
    EXPECT_EQ(area_.Get("HED"), "old");
    EXPECT_EQ(area_.Get(temporary), c.replaced
                                        ? std::optional<std::string>("foreign")
                                        : std::nullopt);
    EXPECT_THAT(PendingNames(), IsEmpty());
    if (c.replaced) {
      ASSERT_NE(DeleteFileW(area_.Native(temporary).c_str()), 0);
    }
  }
}

// A probe answers what Replace answers, and leaves the folder as it was.
TEST_F(WindowsFileSystemTest, ProbeAnswersAsReplaceAndMakesNothing) {
  area_.Put("FILE", "old");
  area_.Put("READONLY", "kept");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  area_.Put("HELD", "held");
  const HANDLE held = HoldUnshared("HELD");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::vector<std::string> before = area_.Names("");
  for (const std::string& path :
       {Path("FILE"), Path("NEW"), Path("READONLY"), Path("FOLDER"),
        Path("FOLDER\\NEW"), Path("MISSING\\HED"), Path("BAD*NAME"),
        Path("HELD"), std::string("NUL"), Path("NUL")}) {
    SCOPED_TRACE(path);
    const Status probed = files().ProbeReplace(path);
    EXPECT_EQ(area_.Names(""), before);
    EXPECT_THAT(area_.Names("FOLDER"), IsEmpty());
    std::unique_ptr<Replacement> file;
    const Status replaced = files().Replace(path, Durability::kDurable, &file);
    EXPECT_EQ(probed.code, replaced.code);
    EXPECT_EQ(probed.system_error, replaced.system_error);
    EXPECT_EQ(probed.path, replaced.path);
    EXPECT_EQ(probed.refusal, replaced.refusal);
  }
  CloseHandle(held);
  EXPECT_EQ(area_.Get("FILE"), "old");
  EXPECT_THAT(PendingNames(), IsEmpty());
}

constexpr unsigned long kDurableMove =
    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

TEST_F(InjectedCallsTest, DurableCommitFlushesBeforeItMoves) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kDurable);
  g_injected.flush_error = ERROR_DISK_FULL;
  ExpectRefused(
      {Path("HED"), IoStatus::kNoSpace, ERROR_DISK_FULL, Refusal::kNone},
      file->Commit());
  EXPECT_EQ(g_injected.flushes, 1);
  EXPECT_THAT(g_injected.move_flags, IsEmpty());
  ExpectOldContentOnly();

  g_injected = {};
  ASSERT_TRUE(WriteWhole(Path("HED"), "new").ok());
  EXPECT_EQ(g_injected.flushes, 1);
  EXPECT_THAT(g_injected.move_flags, ElementsAre(kDurableMove));
  EXPECT_EQ(area_.Get("HED"), "new");
}

// Sync flushes at once, so that Commit only moves. A Sync that failed
// gives the replacement up, whether it held its handle or was finished:
// after a failed flush the cache may have dropped the bytes, so it is
// never flushed again nor moved into place, and the old content stays.
TEST_F(InjectedCallsTest, SyncFlushesNowAndCommitOnlyMoves) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kDurable);
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Sync().ok());
  EXPECT_EQ(g_injected.flushes, 1);
  EXPECT_EQ(area_.Get("HED"), "old");
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(g_injected.flushes, 1);
  EXPECT_THAT(g_injected.move_flags, ElementsAre(kDurableMove));
  EXPECT_EQ(area_.Get("HED"), "new");
  ASSERT_TRUE(files().SyncFolders().ok());

  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished" : "holding its handle");
    area_.Put("HED", "old");
    g_injected = {};
    file = StartNew(Durability::kDurable);
    if (finished) {
      ASSERT_TRUE(file->Finish().ok());
    }
    g_injected.flush_error = ERROR_IO_DEVICE;
    ExpectRefused(
        {Path("HED"), IoStatus::kDeviceError, ERROR_IO_DEVICE, Refusal::kNone},
        file->Sync());
    g_injected.flush_error = 0;
    EXPECT_FALSE(file->Sync().ok());
    EXPECT_FALSE(file->Commit().ok());
    EXPECT_EQ(g_injected.flushes, 1);
    EXPECT_THAT(g_injected.move_flags, IsEmpty());
    file.reset();
    ExpectOldContentOnly();
  }
}

TEST_F(InjectedCallsTest, ScratchIsNeverFlushed) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kScratch);
  g_injected.flush_error = ERROR_IO_DEVICE;
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(g_injected.flushes, 0);
  EXPECT_THAT(
      g_injected.move_flags,
      ElementsAre(static_cast<unsigned long>(MOVEFILE_REPLACE_EXISTING)));
  EXPECT_EQ(area_.Get("HED"), "new");
}

TEST_F(InjectedCallsTest, FailedMoveLeavesTheOldContent) {
  for (const Durability durability :
       {Durability::kDurable, Durability::kScratch}) {
    std::unique_ptr<Replacement> file = StartNew(durability);
    ASSERT_TRUE(file->Sync().ok());
    g_injected.move_error = ERROR_ACCESS_DENIED;
    ExpectRefused({Path("HED"), IoStatus::kAccessDenied, ERROR_ACCESS_DENIED,
                   Refusal::kNone},
                  file->Commit());
    g_injected.move_error = 0;
    ExpectOldContentOnly();
  }
}

TEST_F(InjectedCallsTest, FailedWrites) {
  struct Case {
    std::string path;
    DWORD error;  // or 0: the write takes nothing
    IoStatus code;
  };
  const Case cases[] = {
      {Path("HED"), ERROR_DISK_FULL, IoStatus::kNoSpace},
      {Path("HED"), ERROR_HANDLE_DISK_FULL, IoStatus::kNoSpace},
      {Path("HED"), 0, IoStatus::kNoSpace},
      {Path("HED"), ERROR_CRC, IoStatus::kDeviceError},
      {"NUL", ERROR_GEN_FAILURE, IoStatus::kDeviceError},
      {"NUL", ERROR_DISK_FULL, IoStatus::kDeviceError},  // what a device says
      {"NUL", 0, IoStatus::kDeviceError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.error));
    area_.Put("HED", "old");
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(c.path, Durability::kDurable, &file).ok());
    g_injected.write_error = c.error;
    g_injected.write_takes_nothing = c.error == 0;
    ExpectRefused({c.path, c.code, c.error, Refusal::kNone},
                  file->Append("new"));
    g_injected = {};
    file.reset();
    ExpectOldContentOnly();
  }
}

// After Finish the flush is made on the temporary found again: once, by
// Sync or else by Commit, and never for a scratch file; a flush that fails
// in Commit leaves the old content, and so does one that failed in Sync,
// after which nothing is flushed again nor moved.
TEST_F(InjectedCallsTest, FinishedFilesAreFlushedOnceFoundAgain) {
  struct Case {
    const char* what;
    Durability durability;
    bool synced;
    DWORD sync_error;    // of the flush in Sync
    DWORD commit_error;  // of the flush in Commit
    int flushes;
  };
  const Case cases[] = {
      {"committed", Durability::kDurable, false, 0, 0, 1},
      {"synced, committed", Durability::kDurable, true, 0, 0, 1},
      {"sync failed, committed", Durability::kDurable, true, ERROR_IO_DEVICE, 0,
       1},
      {"commit failed", Durability::kDurable, false, 0, ERROR_DISK_FULL, 1},
      {"scratch", Durability::kScratch, true, 0, ERROR_DISK_FULL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_injected = {};
    std::unique_ptr<Replacement> file = StartNew(c.durability);
    ASSERT_TRUE(file->Finish().ok());
    if (c.synced) {
      g_injected.flush_error = c.sync_error;
      EXPECT_EQ(file->Sync().ok(), c.sync_error == 0);
    }
    g_injected.flush_error = c.commit_error;
    const Status committed = file->Commit();
    EXPECT_EQ(g_injected.flushes, c.flushes);
    if (c.sync_error != 0) {
      EXPECT_FALSE(committed.ok());
      EXPECT_THAT(g_injected.move_flags, IsEmpty());
      file.reset();
      ExpectOldContentOnly();
      continue;
    }
    if (c.commit_error != 0 && c.durability == Durability::kDurable) {
      ExpectRefused(
          {Path("HED"), IoStatus::kNoSpace, c.commit_error, Refusal::kNone},
          committed);
      EXPECT_THAT(g_injected.move_flags, IsEmpty());
      ExpectOldContentOnly();
      continue;
    }
    EXPECT_TRUE(committed.ok());
    EXPECT_THAT(g_injected.move_flags,
                ElementsAre(c.durability == Durability::kDurable
                                ? kDurableMove
                                : static_cast<unsigned long>(
                                      MOVEFILE_REPLACE_EXISTING)));
    EXPECT_EQ(area_.Get("HED"), "new");
  }
}

}  // namespace
}  // namespace dirhead
