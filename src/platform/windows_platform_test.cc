#include "platform/windows_platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead {
namespace {

using ::testing::ElementsAre;

class WindowsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ids come round again soon under wine: a folder left by an
    // earlier run is passed over.
    static int serial = 0;
    do {
      folder_ = ::testing::TempDir() + "dirhead-windows-" +
                std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial) + "\\";
    } while (!std::filesystem::create_directory(folder_));
  }
  void TearDown() override {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder_)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(folder_);
  }

  std::string Path(const std::string& name) const { return folder_ + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  DWORD AttributesOf(const std::string& name) const {
    return GetFileAttributesW(std::filesystem::path(Path(name)).c_str());
  }

  // The names in the folder, so that tests can see no temporary is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Another handle on the file that shares nothing, as a program that
  // holds a header open would have.
  HANDLE HoldUnshared(const std::string& name) const {
    return CreateFileW(std::filesystem::path(Path(name)).c_str(), GENERIC_READ,
                       0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  IoStatus WriteWhole(const std::string& path, const std::string& bytes) {
    FileId id = 0;
    const IoStatus opened =
        files_.OpenForWriting(path, Durability::kDurable, &id);
    if (opened != IoStatus::kOk) {
      return opened;
    }
    const IoStatus written = files_.Write(id, bytes);
    if (written != IoStatus::kOk) {
      files_.Abandon(id);
      return written;
    }
    return files_.Close(id);
  }

  std::string folder_;  // ends with "\"
  WindowsFileSystem files_;
};

TEST_F(WindowsFileSystemTest, ReplacesWholeAndKeepsTheAttributes) {
  Put("HED", std::string(2000, 'o'));
  SetFileAttributesW(std::filesystem::path(Path("HED")).c_str(),
                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kDurable, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "new"), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), std::string(2000, 'o'));  // old until Close
  EXPECT_EQ(Names().size(), 2U);                  // target and temporary
  ASSERT_EQ(files_.Close(id), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_NE(AttributesOf("HED") & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

TEST_F(WindowsFileSystemTest, LongestNameStillGetsATemporary) {
  const std::string name(251, 'n');
  EXPECT_EQ(WriteWhole(Path(name + ".HED"), "new"), IoStatus::kOk);
  EXPECT_EQ(Get(name + ".HED"), "new");
  EXPECT_THAT(Names(), ElementsAre(name + ".HED"));
}

TEST_F(WindowsFileSystemTest, AbandonLeavesTheOldContentAndNoTemporary) {
  Put("HED", "old");
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kScratch, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "partial"), IoStatus::kOk);
  files_.Abandon(id);
  EXPECT_EQ(Get("HED"), "old");
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

TEST_F(WindowsFileSystemTest, RefusedOpensCreateNothing) {
  Put("READONLY", "kept");
  SetFileAttributesW(std::filesystem::path(Path("READONLY")).c_str(),
                     FILE_ATTRIBUTE_READONLY);
  std::filesystem::create_directory(Path("FOLDER"));
  struct Case {
    std::string path;
    IoStatus status;
  };
  const Case cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied},
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("MISSING\\HED"), IoStatus::kPathNotFound},
      {Path("MISSING/HED"), IoStatus::kPathNotFound},
      {Path("BAD\x01NAME"), IoStatus::kBadName},
      {Path("BAD<NAME"), IoStatus::kBadName},
      {Path("BAD>NAME"), IoStatus::kBadName},
      {Path("BAD\"NAME"), IoStatus::kBadName},
      {Path("BAD|NAME"), IoStatus::kBadName},
      {Path("BAD?NAME"), IoStatus::kBadName},
      {Path("BAD*NAME"), IoStatus::kBadName},
      {Path("BAD:NAME"), IoStatus::kBadName},  // a stream, elsewhere
      {"1:\\HED", IoStatus::kBadName},         // no drive letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForWriting(c.path, Durability::kDurable, &id),
              c.status);
  }
  EXPECT_EQ(Get("READONLY"), "kept");
  EXPECT_THAT(Names(), ElementsAre("FOLDER", "READONLY"));
}

TEST_F(WindowsFileSystemTest, FileHeldWithoutSharingIsLocked) {
  Put("HED", "old");
  // Held before the open: refused at once, nothing created.
  HANDLE held = HoldUnshared("HED");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FileId id = 0;
  EXPECT_EQ(files_.OpenForWriting(Path("HED"), Durability::kDurable, &id),
            IoStatus::kLocked);
  CloseHandle(held);
  EXPECT_THAT(Names(), ElementsAre("HED"));

  // Taken between the open and the close: the replacement fails, the old
  // content stays and the temporary goes.
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kDurable, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "new"), IoStatus::kOk);
  held = HoldUnshared("HED");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const IoStatus closed = files_.Close(id);
  CloseHandle(held);
  EXPECT_THAT(closed,
              ::testing::AnyOf(IoStatus::kLocked, IoStatus::kAccessDenied));
  EXPECT_EQ(Get("HED"), "old");
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

TEST_F(WindowsFileSystemTest, ReadingFailures) {
  std::filesystem::create_directory(Path("FOLDER"));
  const std::pair<std::string, IoStatus> cases[] = {
      {Path("MISSING"), IoStatus::kFileNotFound},
      {Path("NOFOLDER\\MISSING"), IoStatus::kPathNotFound},
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("BAD*NAME"), IoStatus::kBadName},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForReading(path, &id), status);
  }
}

TEST_F(WindowsFileSystemTest, ReadsInBlocksThroughEitherSeparator) {
  std::filesystem::create_directory(Path("AREA"));
  Put("AREA\\DIR1", std::string(700, 'x'));
  for (const std::string& path : {Path("AREA\\DIR1"), Path("AREA/DIR1")}) {
    SCOPED_TRACE(path);
    FileId id = 0;
    ASSERT_EQ(files_.OpenForReading(path, &id), IoStatus::kOk);
    char buffer[512];
    std::size_t count = 0;
    ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
    EXPECT_EQ(count, 512U);
    ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
    EXPECT_EQ(count, 188U);
    ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(files_.Close(id), IoStatus::kOk);
  }
}

TEST_F(WindowsFileSystemTest, ReservedNamesAreDevicesWrittenInPlace) {
  EXPECT_EQ(WriteWhole("NUL", "x"), IoStatus::kOk);
  EXPECT_EQ(WriteWhole(Path("NUL"), "x"), IoStatus::kOk);
  // Never read: a device may never end.
  FileId id = 0;
  EXPECT_EQ(files_.OpenForReading(Path("NUL"), &id), IoStatus::kAccessDenied);
  EXPECT_THAT(Names(), ElementsAre());
}

TEST_F(WindowsFileSystemTest, OneLockOnTheWorkingFolderAtATime) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  auto first = std::make_unique<WindowsFileSystem>();
  WindowsFileSystem second;
  EXPECT_EQ(first->LockWorkingFolder(), IoStatus::kOk);
  EXPECT_EQ(first->LockWorkingFolder(), IoStatus::kOk);  // already held
  EXPECT_EQ(second.LockWorkingFolder(), IoStatus::kLocked);
  first.reset();  // its lock goes with it
  EXPECT_EQ(second.LockWorkingFolder(), IoStatus::kOk);
  std::filesystem::current_path(previous);
}

TEST_F(WindowsFileSystemTest, InspectAndFolderNamesOnlyLook) {
  Put("FILE", "x");
  Put("READONLY", "x");
  SetFileAttributesW(std::filesystem::path(Path("READONLY")).c_str(),
                     FILE_ATTRIBUTE_READONLY);
  std::filesystem::create_directory(Path("FOLDER"));
  struct Case {
    std::string name;
    bool exists;
    bool folder;
    bool writable;
    bool read_only;
  };
  const Case cases[] = {
      {"FILE", true, false, true, false},
      {"READONLY", true, false, false, true},
      {"FOLDER", true, true, true, false},
      {"MISSING", false, false, false, false},
      {"BAD*NAME", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathFacts facts = files_.Inspect(Path(c.name));
    EXPECT_EQ(facts.exists, c.exists);
    EXPECT_EQ(facts.folder, c.folder);
    EXPECT_EQ(facts.writable, c.writable);
    EXPECT_EQ(facts.read_only, c.read_only);
    EXPECT_EQ(facts.special, SpecialKind::kNone);
  }
  std::vector<std::string> names = files_.FolderNames(folder_);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("FILE", "FOLDER", "READONLY"));
  std::vector<std::string> unslashed =
      files_.FolderNames(folder_.substr(0, folder_.size() - 1));
  std::sort(unslashed.begin(), unslashed.end());
  EXPECT_EQ(unslashed, names) << "without the final separator";
  EXPECT_THAT(Names(), ElementsAre("FILE", "FOLDER", "READONLY"));
}

TEST_F(WindowsFileSystemTest, PipesAreNeitherReadNorWritten) {
  const std::string pipe =
      R"(\\.\pipe\dirhead-)" + std::to_string(GetCurrentProcessId());
  // One listening end for each open, which takes it.
  HANDLE servers[2];
  for (HANDLE& server : servers) {
    server = CreateNamedPipeW(std::filesystem::path(pipe).c_str(),
                              PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
  }
  FileId id = 0;
  EXPECT_EQ(files_.OpenForWriting(pipe, Durability::kDurable, &id),
            IoStatus::kAccessDenied);
  EXPECT_EQ(files_.OpenForReading(pipe, &id), IoStatus::kAccessDenied);
  for (const HANDLE server : servers) {
    CloseHandle(server);
  }
}

TEST_F(WindowsFileSystemTest, NameBytesAreTheOemCodePage) {
  if (GetOEMCP() != 437) {
    GTEST_SKIP() << "the OEM code page here is " << GetOEMCP();
  }
  // 0x8E is A with diaeresis in code page 437.
  EXPECT_EQ(WriteWhole(Path("\x8E"
                            "X.HED"),
                       "x"),
            IoStatus::kOk);
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(folder_) / L"\u00C4X.HED"));
}

}  // namespace
}  // namespace dirhead
