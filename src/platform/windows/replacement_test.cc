#include "platform/windows/file_system.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/system_calls.h"
#include "platform/windows/test_area.h"
#include "platform/windows/win32.h"
#include "testing/file_system_contract.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The contract suite's view of a WindowsArea.
class ContractArea : public FileSystemUnderTest {
 public:
  WindowsFileSystem& files() override { return area_.files(); }
  std::string Path(const std::string& name) override {
    return area_.Path(name);
  }
  void Put(const std::string& name, const std::string& bytes) override {
    area_.Put(name, bytes);
  }
  std::optional<std::string> Get(const std::string& name) override {
    return area_.Get(name);
  }
  void MakeFolder(const std::string& name) override { area_.MakeFolder(name); }
  void MakeReadOnly(const std::string& name) override {
    area_.MakeReadOnly(name);
  }
  std::vector<std::string> Names(const std::string& folder) override {
    return area_.Names(folder);
  }

 private:
  WindowsArea area_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, FileSystemContractTest, ContractArea);

TEST_F(WindowsFileSystemTest, DroppedReplacementIsForgottenByTheHandler) {
  area_.Put("HED", "old");
  {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("partial").ok());
    EXPECT_EQ(PendingNames().size(), 1U);
  }
  EXPECT_THAT(PendingNames(), IsEmpty());
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
}

TEST_F(WindowsFileSystemTest, LongestNameStillGetsATemporary) {
  const std::string name = std::string(251, 'n') + ".HED";
  EXPECT_TRUE(WriteWhole(Path(name), "new").ok());
  EXPECT_EQ(area_.Get(name), "new");
  EXPECT_THAT(area_.Names(""), ElementsAre(name));
}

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

TEST_F(WindowsFileSystemTest, RefusedReadings) {
  area_.MakeFolder("FOLDER");
  const Refused cases[] = {
      {Path("MISSING"), IoStatus::kFileNotFound, ERROR_FILE_NOT_FOUND,
       Refusal::kNone},
      {Path("NOFOLDER\\MISSING"), IoStatus::kPathNotFound, ERROR_PATH_NOT_FOUND,
       Refusal::kNone},
      {Path("FOLDER"), IoStatus::kAccessDenied, ERROR_ACCESS_DENIED,
       Refusal::kFolder},
      {Path("BAD*NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {"NUL", IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
      {Path("NUL"), IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<Reader> reader;
    ExpectRefused(c, files().OpenForReading(c.path, &reader));
    EXPECT_EQ(reader, nullptr);
  }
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

// The lock is a file that shares nothing and goes when it is closed: a
// second run meets it, a released or ended one leaves nothing.
TEST_F(WindowsFileSystemTest, OneLockOnTheWorkingFolderAtATime) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(area_.folder());
  auto first = std::make_unique<WindowsFileSystem>();
  WindowsFileSystem second;
  EXPECT_TRUE(first->LockWorkingFolder().ok());
  EXPECT_TRUE(first->LockWorkingFolder().ok());  // already held
  EXPECT_THAT(area_.Names(""), ElementsAre(".dirhead.lock"));
  const Status refused = second.LockWorkingFolder();
  EXPECT_EQ(refused.code, IoStatus::kLocked);
  EXPECT_EQ(refused.system_error, static_cast<int>(ERROR_SHARING_VIOLATION));
  first->ReleaseLock();
  first->ReleaseLock();  // nothing left to give up
  EXPECT_THAT(area_.Names(""), IsEmpty());
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  EXPECT_FALSE(first->LockWorkingFolder().ok());
  second.ReleaseLock();
  EXPECT_TRUE(first->LockWorkingFolder().ok());
  first.reset();  // its lock goes with it
  EXPECT_THAT(area_.Names(""), IsEmpty());

  // One left by a run that died is taken over; one another program holds
  // without sharing keeps the run out.
  area_.Put(".dirhead.lock", "");
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  second.ReleaseLock();
  EXPECT_THAT(area_.Names(""), IsEmpty());
  area_.Put(".dirhead.lock", "");
  const HANDLE held = HoldUnshared(".dirhead.lock");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(second.LockWorkingFolder().code, IoStatus::kLocked);
  CloseHandle(held);
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  second.ReleaseLock();
  std::filesystem::current_path(previous);
}

// The lock file lets this user alone open it, whatever the folder would
// pass on.
TEST_F(WindowsFileSystemTest, LockFileIsThisUsersAlone) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
      nullptr) {
    GTEST_SKIP() << "wine keeps no security a file is made with";
  }
  const CurrentFolderKept kept;
  std::filesystem::current_path(area_.folder());
  ASSERT_TRUE(files().LockWorkingFolder().ok());
  alignas(SECURITY_DESCRIPTOR) unsigned char descriptor[4096];
  DWORD size = 0;
  ASSERT_NE(GetFileSecurityW(area_.Native(".dirhead.lock").c_str(),
                             DACL_SECURITY_INFORMATION, descriptor,
                             sizeof descriptor, &size),
            0)
      << GetLastError();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_NE(GetSecurityDescriptorControl(descriptor, &control, &revision), 0);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* acl = nullptr;
  ASSERT_NE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted),
            0);
  ASSERT_TRUE(present && acl != nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_NE(GetAce(acl, 0, &entry), 0);
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), 0);
  alignas(TOKEN_USER) unsigned char
      user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  ASSERT_NE(GetTokenInformation(token, TokenUser, user, sizeof user, &size), 0);
  CloseHandle(token);
  EXPECT_NE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                     reinterpret_cast<TOKEN_USER*>(user)->User.Sid),
            0);
  files().ReleaseLock();
}

// A folder or a link of the lock's name is never opened through: the
// lock, and the delete at its close, would land elsewhere.
TEST_F(WindowsFileSystemTest, LockRefusesWhatIsNoFile) {
  const CurrentFolderKept kept;
  area_.MakeFolder("HERE");
  area_.MakeFolder("ELSEWHERE");
  area_.Put("ELSEWHERE\\TARGET", "kept");
  area_.MakeFolder("HERE\\.dirhead.lock");
  std::filesystem::current_path(area_.Native("HERE"));
  const Status refused = files().LockWorkingFolder();
  EXPECT_EQ(refused.code, IoStatus::kAccessDenied);
  EXPECT_THAT(area_.Names("HERE"), ElementsAre(".dirhead.lock"));
  ASSERT_NE(RemoveDirectoryW(area_.Native("HERE\\.dirhead.lock").c_str()), 0);

  CreateSymbolicLinkW(area_.Native("HERE\\.dirhead.lock").c_str(),
                      area_.Native("ELSEWHERE\\TARGET").c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if ((GetFileAttributesW(area_.Native("HERE\\.dirhead.lock").c_str()) &
       FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      GetFileAttributesW(area_.Native("HERE\\.dirhead.lock").c_str()) ==
          INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(files().LockWorkingFolder().code, IoStatus::kAccessDenied);
  EXPECT_EQ(area_.Get("ELSEWHERE\\TARGET"), "kept");
  EXPECT_THAT(area_.Names("HERE"), ElementsAre(".dirhead.lock"));
}

// A "COUNT" that links into another folder is shared with the runs there:
// that folder is locked too.
TEST_F(WindowsFileSystemTest, LockCoversTheFolderCountLinksInto) {
  const CurrentFolderKept kept;
  area_.MakeFolder("HERE");
  area_.MakeFolder("ELSEWHERE");
  area_.Put("ELSEWHERE\\COUNT", "");
  CreateSymbolicLinkW(area_.Native("HERE\\COUNT").c_str(),
                      area_.Native("ELSEWHERE\\COUNT").c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes =
      GetFileAttributesW(area_.Native("HERE\\COUNT").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic links here";
  }
  std::filesystem::current_path(area_.Native("ELSEWHERE"));
  WindowsFileSystem elsewhere;
  ASSERT_TRUE(elsewhere.LockWorkingFolder().ok());
  std::filesystem::current_path(area_.Native("HERE"));
  EXPECT_EQ(files().LockWorkingFolder().code, IoStatus::kLocked);
  EXPECT_THAT(area_.Names("HERE"), ElementsAre("COUNT"));
  elsewhere.ReleaseLock();
  ASSERT_TRUE(files().LockWorkingFolder().ok());
  EXPECT_THAT(area_.Names("ELSEWHERE"), ElementsAre(".dirhead.lock", "COUNT"));
  files().ReleaseLock();
  EXPECT_THAT(area_.Names("ELSEWHERE"), ElementsAre("COUNT"));
}

// What the diagnosis may look at agrees with what Replace refuses, and
// looking changes nothing.
TEST_F(WindowsFileSystemTest, InspectAndFolderNamesOnlyLook) {
  area_.Put("FILE", "x");
  area_.Put("READONLY", "x");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  struct Case {
    std::string path;
    bool exists;
    bool folder;
    bool writable;
  };
  const Case cases[] = {
      {Path("FILE"), true, false, true},
      {Path("READONLY"), true, false, false},
      {Path("FOLDER\\"), true, true, true},
      {Path("MISSING"), false, false, false},
      {Path("BAD*NAME"), false, false, false},
      {"", true, true, true},  // the current folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathFacts facts = files().Inspect(c.path);
    EXPECT_EQ(facts.exists, c.exists);
    EXPECT_EQ(facts.folder, c.folder);
    EXPECT_EQ(facts.writable, c.writable);
  }
  for (const std::string& folder :
       {area_.folder(), area_.folder().substr(0, area_.folder().size() - 1)}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> names = files().FolderNames(folder);
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("FILE", "FOLDER", "READONLY"));
  }
  EXPECT_THAT(files().FolderNames(Path("MISSING")), IsEmpty());
  EXPECT_THAT(area_.Names(""), ElementsAre("FILE", "FOLDER", "READONLY"));
}

// The short name of a file of the area, as Windows spells it.
std::string ShortPathOf(const WindowsArea& area, const std::string& name) {
  std::wstring short_path(MAX_PATH, L'\0');
  const DWORD length =
      GetShortPathNameW(area.Native(name).c_str(), short_path.data(), MAX_PATH);
  EXPECT_GT(length, 0U);
  short_path.resize(length);
  return std::filesystem::path(short_path).string();
}

// Only a file that its path names as the file system does may be read
// ahead; whatever else it is, or whenever that cannot be told, it is not.
TEST_F(WindowsFileSystemTest, KindOfTellsOnlyFilesNamedDirectly) {
  area_.MakeFolder("LONG FOLDER NAME");
  const std::string long_name = "A LONG FILE NAME.LISTING";
  area_.Put("LONG FOLDER NAME\\" + long_name, "x");
  area_.Put("READONLY", "x");
  area_.MakeReadOnly("READONLY");
  area_.Put("HIDDEN", "x");
  area_.SetAttributes("HIDDEN", FILE_ATTRIBUTE_HIDDEN);
  struct Case {
    std::string path;
    PathKind kind;
  };
  const Case cases[] = {
      {Path("LONG FOLDER NAME\\" + long_name), PathKind::kFile},
      {Path("long folder name/a long file name.listing"), PathKind::kFile},
      {Path(R"(LONG FOLDER NAME\.\..\READONLY)"), PathKind::kFile},
      {Path("READONLY"), PathKind::kFile},
      {Path("HIDDEN"), PathKind::kFile},
      {Path("LONG FOLDER NAME"), PathKind::kOther},
      {Path("MISSING"), PathKind::kMissing},
      {Path("MISSING\\MISSING"), PathKind::kMissing},
      {Path("BAD*NAME"), PathKind::kOther},
      {"", PathKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files().KindOf(c.path), c.kind);
  }
  // A short name is another name for the same file: a folder may be named
  // by it, the file itself may not.
  const std::filesystem::path short_path(
      ShortPathOf(area_, "LONG FOLDER NAME\\" + long_name));
  const std::string short_folder = short_path.parent_path().string();
  const std::string short_name = short_path.filename().string();
  if (short_name == long_name) {
    GTEST_SKIP() << "this volume keeps no short names";
  }
  EXPECT_EQ(files().KindOf(short_folder + "\\" + short_name), PathKind::kOther);
  EXPECT_EQ(files().KindOf(short_folder + "\\" + long_name), PathKind::kFile);
}

// A file of two names may be "COUNT" under one of them, rewritten in
// place: then it is no file to read ahead by either name, until it has
// one name again.
TEST_F(WindowsFileSystemTest, KindOfAFileWithHardLinksIsOther) {
  area_.Put("DIR2", "listing");
  ASSERT_NE(CreateHardLinkW(area_.Native("COUNT").c_str(),
                            area_.Native("DIR2").c_str(), nullptr),
            0)
      << GetLastError();
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  ASSERT_TRUE(count->Rewrite("   1\r\n").ok());
  EXPECT_EQ(area_.Get("DIR2"), "   1\r\n");
  count.reset();
  EXPECT_EQ(files().KindOf(Path("DIR2")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("COUNT")), PathKind::kOther);
  ASSERT_NE(DeleteFileW(area_.Native("COUNT").c_str()), 0);
  EXPECT_EQ(files().KindOf(Path("DIR2")), PathKind::kFile);
}

// A link names a file of another name, which the run could not know for
// the same file. Making one takes a privilege, or developer mode, and wine
// only says it made one.
TEST_F(WindowsFileSystemTest, KindOfASymbolicLinkIsOther) {
  area_.MakeFolder("REAL");
  area_.Put("REAL\\FILE", "x");
  constexpr DWORD kUnprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  CreateSymbolicLinkW(area_.Native("LINK").c_str(), L"REAL\\FILE",
                      kUnprivileged);
  CreateSymbolicLinkW(area_.Native("FOLDER LINK").c_str(), L"REAL",
                      kUnprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
  if (area_.Get("LINK") != "x" || area_.Get("FOLDER LINK\\FILE") != "x") {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(files().KindOf(Path("REAL\\FILE")), PathKind::kFile);
  EXPECT_EQ(files().KindOf(Path("LINK")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("FOLDER LINK\\FILE")), PathKind::kOther);
  // Read and replaced through, the link staying a link.
  EXPECT_EQ(ReadWhole(Path("LINK")), "x");
  EXPECT_TRUE(WriteWhole(Path("LINK"), "new").ok());
  EXPECT_EQ(area_.Get("REAL\\FILE"), "new");
  EXPECT_EQ(area_.Get("LINK"), "new");
  EXPECT_THAT(area_.Names("REAL"), ElementsAre("FILE"));
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER LINK", "LINK", "REAL"));
}

// Any number of threads read while one replaces.
TEST_F(WindowsFileSystemTest, ReadersOnSeveralThreadsWhileOneReplaces) {
  constexpr int kReaders = 4;
  for (int i = 0; i < kReaders; ++i) {
    area_.Put("LISTING" + std::to_string(i),
              std::string(3000 + i, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  std::vector<int> wrong(kReaders, 0);
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([this, i, &wrong] {
      const std::string expected(3000 + i, static_cast<char>('a' + i));
      for (int round = 0; round < 50; ++round) {
        std::unique_ptr<Reader> reader;
        std::string bytes;
        if (files()
                .OpenForReading(Path("LISTING" + std::to_string(i)), &reader)
                .ok()) {
          char buffer[700];
          std::size_t count = 0;
          while (reader->Read(buffer, sizeof buffer, &count).ok() &&
                 count > 0) {
            bytes.append(buffer, count);
          }
        }
        wrong[i] += bytes == expected ? 0 : 1;
      }
    });
  }
  for (int round = 0; round < 30; ++round) {
    EXPECT_TRUE(
        WriteWhole(Path("HED" + std::to_string(round % 3)), "header").ok());
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

// --- Handles let go, scratch files, probes and folders ------------------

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

// "COUNT" is made when missing and rewritten in place: each Rewrite leaves
// exactly its own bytes, longer or shorter than before, with no temporary.
TEST_F(WindowsFileSystemTest, ScratchIsRewrittenInPlace) {
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  EXPECT_EQ(area_.Get("COUNT"), "");
  for (const std::string& bytes :
       {std::string("   2\r\n     3\r\n"), std::string("1\r\n"),
        std::string(5000, 'x'), std::string(), std::string("  12\r\n")}) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(count->Rewrite(bytes).ok());
    EXPECT_EQ(area_.Get("COUNT"), bytes);
    std::unique_ptr<Reader> reader;
    ASSERT_TRUE(count->ReadBack(&reader).ok());
    EXPECT_EQ(ReadAll(*reader), bytes);
    EXPECT_THAT(area_.Names(""), ElementsAre("COUNT"));
  }
  // Others may read it meanwhile, but not write it.
  const HANDLE writer =
      CreateFileW(area_.Native("COUNT").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  count.reset();
  EXPECT_EQ(area_.Get("COUNT"), "  12\r\n");

  // An existing one keeps its attributes, and is not emptied by opening.
  area_.SetAttributes("COUNT", FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  EXPECT_EQ(area_.Get("COUNT"), "  12\r\n");
  ASSERT_TRUE(count->Rewrite("1\r\n").ok());
  count.reset();
  EXPECT_EQ(area_.Get("COUNT"), "1\r\n");
  EXPECT_NE(area_.AttributesOf("COUNT") & FILE_ATTRIBUTE_HIDDEN, 0U);
}

TEST_F(WindowsFileSystemTest, ScratchRefusalsAndDevices) {
  area_.Put("READONLY", "kept");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  area_.Put("HELD", "held");
  const HANDLE held = HoldUnshared("HELD");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Refused cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied, 0, Refusal::kReadOnly},
      {Path("FOLDER"), IoStatus::kAccessDenied, 0, Refusal::kFolder},
      {Path("MISSING\\COUNT"), IoStatus::kPathNotFound, ERROR_PATH_NOT_FOUND,
       Refusal::kNone},
      {Path("BAD*NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("HELD"), IoStatus::kLocked, ERROR_SHARING_VIOLATION,
       Refusal::kNone},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<ScratchFile> count;
    ExpectRefused(c, files().OpenScratch(c.path, &count));
    EXPECT_EQ(count, nullptr);
  }
  CloseHandle(held);
  EXPECT_EQ(area_.Get("READONLY"), "kept");
  EXPECT_EQ(area_.Get("HELD"), "held");
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER", "HELD", "READONLY"));

  // A device is written, and never read back.
  std::unique_ptr<ScratchFile> device;
  ASSERT_TRUE(files().OpenScratch("NUL", &device).ok());
  EXPECT_TRUE(device->Rewrite("   1\r\n").ok());
  EXPECT_TRUE(device->Rewrite("   2\r\n").ok());
  std::unique_ptr<Reader> reader;
  ExpectRefused({"NUL", IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
                device->ReadBack(&reader));
  EXPECT_EQ(reader, nullptr);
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

// Files begun before the current folder changes stay the files they were
// named as, and the handler still finds their temporaries.
TEST_F(WindowsFileSystemTest, EnterFolderLeavesOpenFilesWhereTheyAre) {
  const CurrentFolderKept kept;
  area_.MakeFolder("AREA");
  area_.Put("AREA\\DIR1", "listing");
  area_.Put("FILE", "x");
  std::filesystem::current_path(area_.folder());
  const std::filesystem::path here = std::filesystem::current_path();
  const Refused cases[] = {
      {Path("MISSING"), IoStatus::kPathNotFound, 0, Refusal::kNone},
      {"MISSING", IoStatus::kPathNotFound, 0, Refusal::kNone},
      {Path("FILE"), IoStatus::kPathNotFound, 0, Refusal::kNone},
      {"BAD*NAME", IoStatus::kBadName, 0, Refusal::kNone},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    const Status status = files().EnterFolder(c.path);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.path, c.path);
    EXPECT_EQ(std::filesystem::current_path(), here);
  }

  std::unique_ptr<Replacement> header;
  ASSERT_TRUE(files().Replace("HED", Durability::kDurable, &header).ok());
  ASSERT_TRUE(header->Append("new").ok());
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch("COUNT", &count).ok());
  ASSERT_TRUE(files().EnterFolder("AREA").ok());
  EXPECT_TRUE(files().EnterFolder("").ok());
  EXPECT_EQ(std::filesystem::current_path(), here / "AREA");
  EXPECT_EQ(ReadWhole("DIR1"), "listing");
  ASSERT_EQ(PendingTemporaries().size(), 1U);
  EXPECT_EQ(std::filesystem::path(PendingTemporaries()[0]).parent_path(),
            std::filesystem::path(area_.folder()).parent_path());
  ASSERT_TRUE(header->Finish().ok());
  ASSERT_TRUE(header->Commit().ok());
  ASSERT_TRUE(count->Rewrite("   1\r\n").ok());
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(count->ReadBack(&reader).ok());
  EXPECT_EQ(ReadAll(*reader), "   1\r\n");
  count.reset();
  EXPECT_EQ(area_.Get("HED"), "new");
  EXPECT_EQ(area_.Get("COUNT"), "   1\r\n");
  EXPECT_THAT(area_.Names("AREA"), ElementsAre("DIR1"));
}

// --- Runs that ended ---------------------------------------------------------

// The first replacement in a folder deletes the temporaries whose writers
// have ended there, and nothing else: not this run's, not another
// folder's, not a name of any other pattern.
TEST_F(WindowsFileSystemTest, FirstReplacementSweepsTemporariesOfEndedRuns) {
  const EndedRun ended =
      RunThisProgram(L"--gtest_filter=NoSuchTest", L"", area_.Native("ERR"));
  ASSERT_NE(ended.process_id, 0U);
  ASSERT_TRUE(DeleteFileW(area_.Native("ERR").c_str()));
  const std::string gone = WriterPartOf(ended.process_id, ended.start);
  // This process's id, once another process's that started earlier.
  const std::string reused = WriterPartOf(
      GetCurrentProcessId(), StartOf(GetCurrentProcess()) - 10000000);
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {".DIR1.HED.dirhead-" + gone + "-Ab12Cd", false},
      {".DIR1.HED.dirhead-" + reused + "-Ab12Cd", false},
      {".COUNT.dirhead-" + gone + "-zzzzzz", false},
      {".DIR2.HED.dirhead-" + OwnWriterPart() + "-Ab12Cd", true},  // alive
      {".DIR1.HED.dirhead-Ab12Cd", true},
      {"DIR1.HED.dirhead-" + gone + "-Ab12Cd", true},
      {".dirhead-" + gone + "-Ab12Cd", true},
      {"..dirhead-" + gone + "-Ab12Cd", true},  // of no name
      {".DIR1.HED.dirhead-" + gone + "-Ab12C", true},
      {".DIR1.HED.dirhead-" + gone + "-Ab12Cde", true},
      {".DIR1.HED.dirhead-" + gone + "-Ab-2Cd", true},
      {".DIR1.HED.dirhead-" + gone + "-Ab12Cd.txt", true},
      {".dirhead.lock", true},
      {"DIR1", true},
  };
  area_.MakeFolder("OTHER");
  for (const Case& c : cases) {
    area_.Put(c.name, "x");
    area_.Put("OTHER\\" + c.name, "x");
  }
  ASSERT_TRUE(WriteWhole(Path("HED"), "new").ok());
  for (const Case& c : cases) {
    EXPECT_EQ(area_.Get(c.name).has_value(), c.kept) << c.name;
    EXPECT_TRUE(area_.Get("OTHER\\" + c.name).has_value()) << c.name;
  }
  // The folder is swept once: what ends later waits for the next run.
  area_.Put(cases[0].name, "x");
  ASSERT_TRUE(WriteWhole(Path("HED"), "newer").ok());
  EXPECT_TRUE(area_.Get(cases[0].name).has_value());
  // Another folder has its own first time; a temporary still held open
  // stays where Windows keeps it, and the replacement goes on.
  const HANDLE held = HoldUnshared("OTHER\\" + cases[1].name);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteWhole(Path("OTHER\\HED"), "new").ok());
  CloseHandle(held);
  EXPECT_FALSE(area_.Get("OTHER\\" + cases[0].name).has_value());
  EXPECT_TRUE(area_.Get("OTHER\\" + cases[1].name).has_value());
  EXPECT_EQ(area_.Get("OTHER\\HED"), "new");
}

// --- The stop line ---------------------------------------------------------

// In the program run again by TheHandlerUndoesAndSaysWhy: the folder and
// the case, as "<folder>|<case>".
constexpr wchar_t kStopChild[] = L"DIRHEAD_STOP_CHILD";

struct StopCase {
  DWORD event;
  std::string note;
  std::string line;  // what the standard error is told
};

const std::string kLongNote(2000, '\xB0');

const StopCase kStopCases[] = {
    {CTRL_C_EVENT, "writing DIR7.HED",
     "dirhead: stopped by CTRL_C_EVENT; writing DIR7.HED\n"},
    {CTRL_BREAK_EVENT, "\xC9\xCD box bytes as they are",
     "dirhead: stopped by CTRL_BREAK_EVENT; \xC9\xCD box bytes as they "
     "are\n"},
    {CTRL_CLOSE_EVENT, "", "dirhead: stopped by CTRL_CLOSE_EVENT\n"},
    {CTRL_LOGOFF_EVENT, "x", "dirhead: stopped by CTRL_LOGOFF_EVENT; x\n"},
    {CTRL_SHUTDOWN_EVENT, kLongNote,
     "dirhead: stopped by CTRL_SHUTDOWN_EVENT; " + kLongNote.substr(0, 1024) +
         "\n"},
};

// The child's part: two replacements under way, one finished, a note set
// twice, and the handler called as the event would call it.
void StopAsTheChild(const std::string& folder, const StopCase& c) {
  WindowsFileSystem files;
  WindowsConsole console;
  console.SetStopNote("an earlier note, longer than the last one");
  console.SetStopNote(c.note);
  std::unique_ptr<Replacement> writing;
  std::unique_ptr<Replacement> finished;
  ASSERT_TRUE(
      files.Replace(folder + "DIR1.HED", Durability::kDurable, &writing).ok());
  ASSERT_TRUE(writing->Append("new").ok());
  ASSERT_TRUE(
      files.Replace(folder + "DIR2.HED", Durability::kDurable, &finished).ok());
  ASSERT_TRUE(finished->Append("new").ok());
  ASSERT_TRUE(finished->Finish().ok());
  HandleConsoleEvent(c.event);
  ADD_FAILURE() << "the handler came back";
}

// The handler removes the temporaries, then says which event stopped the
// run and the note, and ends the process.
// The child makes no scratch folder of its own, which it could not remove.
TEST(StopLineTest, TheHandlerUndoesAndSaysWhy) {
  wchar_t child[MAX_PATH];
  if (const DWORD length = GetEnvironmentVariableW(kStopChild, child, MAX_PATH);
      length > 0 && length < MAX_PATH) {
    const std::string value = std::filesystem::path(child).string();
    const std::size_t bar = value.rfind('|');
    StopAsTheChild(value.substr(0, bar),
                   kStopCases[std::stoi(value.substr(bar + 1))]);
    return;
  }
  EXPECT_FALSE(HandleConsoleEvent(CTRL_C_EVENT + 100));  // not one of them
  WindowsArea area;
  for (std::size_t i = 0; i < std::size(kStopCases); ++i) {
    SCOPED_TRACE(kStopCases[i].line.substr(0, 60));
    area.Put("DIR1.HED", "old");
    area.Put("DIR2.HED", "old");
    const EndedRun ended = RunThisProgram(
        L"--gtest_filter=StopLineTest.TheHandlerUndoesAndSaysWhy",
        std::wstring(kStopChild) + L"=" +
            std::filesystem::path(area.folder()).wstring() + L"|" +
            std::to_wstring(i),
        area.Native("ERR"));
    EXPECT_EQ(ended.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(area.Get("ERR"), kStopCases[i].line);
    EXPECT_EQ(area.Get("DIR1.HED"), "old");
    EXPECT_EQ(area.Get("DIR2.HED"), "old");
    EXPECT_THAT(area.Names(""), ElementsAre("DIR1.HED", "DIR2.HED", "ERR"));
  }
}

// --- Processors ------------------------------------------------------------

TEST(ProcessorsTest, TheMaskCappedByAHardRate) {
  struct Case {
    int in_mask;
    int on_machine;
    unsigned rate;  // hundredths of a percent of the machine; 0: none
    int usable;
  };
  const Case cases[] = {
      {8, 8, 0, 8},        // no limit
      {8, 8, 10000, 8},    // all of the machine
      {8, 8, 5000, 4},     // half of it
      {8, 8, 5001, 5},     // a fraction of a processor counts as one
      {8, 8, 1, 1},        // a sliver is still one
      {4, 16, 5000, 4},    // the mask is the smaller
      {16, 16, 2500, 4},   // the rate is
      {8, 0, 5000, 8},     // a machine that says nothing caps nothing
      {0, 8, 0, 1},        // a mask that says nothing is one processor
      {64, 64, 9999, 64},  // just under all of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in_mask << " " << c.on_machine << " " << c.rate);
    EXPECT_EQ(ProcessorsWithin(c.in_mask, c.on_machine, c.rate), c.usable);
  }
}

TEST(ProcessorsTest, UsableProcessorsFollowTheAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_NE(
      GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask),
      0);
  EXPECT_EQ(UsableProcessors(),
            std::max(1, std::popcount(
                            static_cast<unsigned long long>(process_mask))));
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  if (lowest == process_mask ||
      SetProcessAffinityMask(GetCurrentProcess(), lowest) == 0) {
    GTEST_SKIP() << "one processor, or no affinity to set here";
  }
  const int usable = UsableProcessors();
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(usable, 1);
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

// Sync flushes at once, so that Commit only moves; a Sync that failed
// leaves the flush to Commit.
TEST_F(InjectedCallsTest, SyncFlushesNowAndCommitOnlyMoves) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kDurable);
  g_injected.flush_error = ERROR_IO_DEVICE;
  ExpectRefused(
      {Path("HED"), IoStatus::kDeviceError, ERROR_IO_DEVICE, Refusal::kNone},
      file->Sync());
  g_injected.flush_error = 0;
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Sync().ok());
  EXPECT_EQ(g_injected.flushes, 2);
  EXPECT_EQ(area_.Get("HED"), "old");
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(g_injected.flushes, 2);
  EXPECT_THAT(g_injected.move_flags, ElementsAre(kDurableMove));
  EXPECT_EQ(area_.Get("HED"), "new");
  files().SyncFolders();

  g_injected = {};
  file = StartNew(Durability::kDurable);
  g_injected.flush_error = ERROR_IO_DEVICE;
  ASSERT_FALSE(file->Sync().ok());
  g_injected.flush_error = 0;
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(g_injected.flushes, 2);
  EXPECT_EQ(area_.Get("HED"), "new");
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

// The folder, not the target, refuses the temporary: for want of rights,
// of room or of handles.
TEST_F(InjectedCallsTest, TemporaryRefusedByTheFolder) {
  struct Case {
    DWORD error;
    int failures;
    IoStatus code;
    Refusal refusal;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, 1, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_WRITE_PROTECT, 1, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_DISK_FULL, 1, IoStatus::kNoSpace, Refusal::kNone},
      {ERROR_HANDLE_DISK_FULL, 1, IoStatus::kNoSpace, Refusal::kNone},
      {ERROR_TOO_MANY_OPEN_FILES, 1, IoStatus::kNoDescriptor, Refusal::kNone},
      {ERROR_FILE_EXISTS, 1000, IoStatus::kOther, Refusal::kNone},
  };
  for (const bool exists : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.error) + (exists ? " replacing" : " new"));
      if (exists) {
        area_.Put("HED", "old");
      }
      g_injected.create_error = c.error;
      g_injected.create_failures = c.failures;
      std::unique_ptr<Replacement> file;
      ExpectRefused({Path("HED"), c.code, c.error, c.refusal},
                    files().Replace(Path("HED"), Durability::kDurable, &file));
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(area_.Names(""), exists ? std::vector<std::string>{"HED"}
                                        : std::vector<std::string>{});
      EXPECT_THAT(PendingNames(), IsEmpty());
    }
  }
  // A name taken meanwhile is passed over for another.
  g_injected.create_error = ERROR_FILE_EXISTS;
  g_injected.create_failures = 3;
  EXPECT_TRUE(WriteWhole(Path("HED"), "new").ok());
  EXPECT_EQ(area_.Get("HED"), "new");
}

// After Finish the flush is made on the temporary found again: once, by
// Sync or else by Commit, and never for a scratch file; a flush that fails
// in Commit leaves the old content.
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
       2},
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

// A rewrite that fails says so; what is left is scratch, never a temporary.
TEST_F(InjectedCallsTest, FailedRewrites) {
  struct Case {
    DWORD error;  // or 0: the write takes nothing
    IoStatus code;
  };
  const Case cases[] = {
      {ERROR_DISK_FULL, IoStatus::kNoSpace},
      {0, IoStatus::kNoSpace},
      {ERROR_CRC, IoStatus::kDeviceError},
  };
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_injected.write_error = c.error;
    g_injected.write_takes_nothing = c.error == 0;
    ExpectRefused({Path("COUNT"), c.code, c.error, Refusal::kNone},
                  count->Rewrite("   1\r\n"));
    g_injected = {};
    EXPECT_THAT(area_.Names(""), ElementsAre("COUNT"));
  }
  ASSERT_TRUE(count->Rewrite("   2\r\n").ok());
  EXPECT_EQ(area_.Get("COUNT"), "   2\r\n");
}

TEST_F(InjectedCallsTest, FailedReads) {
  area_.Put("LISTING", "x");
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("LISTING"), &reader).ok());
  char buffer[16];
  std::size_t count = 7;
  g_injected.read_error = ERROR_CRC;
  ExpectRefused(
      {Path("LISTING"), IoStatus::kDeviceError, ERROR_CRC, Refusal::kNone},
      reader->Read(buffer, sizeof buffer, &count));
  g_injected.read_error = ERROR_HANDLE_EOF;  // the end, said otherwise
  EXPECT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 0U);
  EXPECT_TRUE(reader->Close().ok());
}

// --- The console -------------------------------------------------------

// Swaps a standard handle for a file of the area for as long as it lives.
class StandardHandleSwap {
 public:
  StandardHandleSwap(DWORD which, const std::filesystem::path& file,
                     DWORD access)
      : which_(which), previous_(GetStdHandle(which)) {
    handle_ = CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(which_, handle_);
  }
  ~StandardHandleSwap() {
    SetStdHandle(which_, previous_);
    CloseHandle(handle_);
  }
  StandardHandleSwap(const StandardHandleSwap&) = delete;
  StandardHandleSwap& operator=(const StandardHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE previous_;
  HANDLE handle_;
};

TEST_F(WindowsFileSystemTest, ConsoleWritesAllOrKeepsTheError) {
  WindowsConsole console;
  {
    const StandardHandleSwap output(STD_OUTPUT_HANDLE, area_.Native("OUT"),
                                    GENERIC_WRITE);
    const StandardHandleSwap error(STD_ERROR_HANDLE, area_.Native("ERR"),
                                   GENERIC_WRITE);
    EXPECT_TRUE(console.Write("line\r\n").ok());
    EXPECT_TRUE(console.WriteError("error\r\n").ok());
    EXPECT_FALSE(console.OutputIsTerminal());
    EXPECT_FALSE(console.IsTerminal());
    console.ClearScreen();  // no screen: nothing
  }
  EXPECT_EQ(area_.Get("OUT"), "line\r\n");
  EXPECT_EQ(area_.Get("ERR"), "error\r\n");
  {
    const StandardHandleSwap output(STD_OUTPUT_HANDLE, area_.Native("OUT"),
                                    GENERIC_READ);
    const StandardHandleSwap error(STD_ERROR_HANDLE, area_.Native("ERR"),
                                   GENERIC_READ);
    for (const Status& status :
         {console.Write("line\r\n"), console.WriteError("error\r\n")}) {
      EXPECT_EQ(status.code, IoStatus::kDeviceError);
      EXPECT_NE(status.system_error, 0);
    }
  }
  EXPECT_EQ(area_.Get("OUT"), "line\r\n");
}

}  // namespace
}  // namespace dirhead
