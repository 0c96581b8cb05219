#include "platform/windows/file_system.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"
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

// A file of two names may be "COUNT" under one of them: it is no file to
// read ahead by either name until it has one name again, as it has once
// "COUNT" is rewritten (replaced whole, the listing's name keeping it).
TEST_F(WindowsFileSystemTest, KindOfAFileWithHardLinksIsOther) {
  area_.Put("DIR2", "listing");
  ASSERT_NE(CreateHardLinkW(area_.Native("COUNT").c_str(),
                            area_.Native("DIR2").c_str(), nullptr),
            0)
      << GetLastError();
  EXPECT_EQ(files().KindOf(Path("DIR2")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("COUNT")), PathKind::kOther);
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  ASSERT_TRUE(count->Rewrite("   1\r\n").ok());
  count.reset();
  EXPECT_EQ(area_.Get("DIR2"), "listing");
  EXPECT_EQ(area_.Get("COUNT"), "   1\r\n");
  EXPECT_EQ(files().KindOf(Path("DIR2")), PathKind::kFile);
  EXPECT_EQ(files().KindOf(Path("COUNT")), PathKind::kFile);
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

}  // namespace
}  // namespace dirhead
