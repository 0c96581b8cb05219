/*
 * Tries the Windows file system, the control handler's list of temporaries and the console on real
 * files in a scratch folder. A shared contract suite runs over WindowsArea, and the fixture tests
 * add what belongs to Windows: attributes, devices, pipes, links, short names and the OEM code
 * page. A test usually puts files in place with the standard library, acts through files(), then
 * compares the status, the names left in the folder and the pending temporaries. The failure tests
 * swap a table of Win32 calls for substitutes steered by g_injected, and TearDown puts the real
 * table back. That table, the standard handles and the current folder belong to the whole process,
 * so a test must restore what it changes.
 */
#include "platform/windows_platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_system_contract.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A scratch folder of its own with a WindowsFileSystem to try in it,
// removed with all it holds, read-only files too.
class WindowsArea : public FileSystemUnderTest {
 public:
  WindowsArea() {
    // Process ids come round again soon under wine: a folder left by an
    // earlier run is passed over.
    static int serial = 0;
    // create_directory returns false for a folder that is already there, which leads on to the
    // next serial number. A missing parent throws instead, so it cannot keep the loop going. The
    // serial is static, so two areas of one process never share a folder.
    do {
      folder_ = ::testing::TempDir() + "dirhead-windows-" +
                std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial) + "\\";
    } while (!std::filesystem::create_directory(folder_));
  }
  ~WindowsArea() override {
    std::error_code error;
    // Windows refuses to delete a file marked read-only, so the attributes are cleared before
    // remove_all runs. If the folder cannot be opened, the error code overload gives an end
    // iterator and the loop is skipped.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder_, error)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(folder_, error);
  }
  WindowsArea(const WindowsArea&) = delete;
  WindowsArea& operator=(const WindowsArea&) = delete;

  WindowsFileSystem& files() override { return files_; }
  std::string Path(const std::string& name) override { return folder_ + name; }
  void Put(const std::string& name, const std::string& bytes) override {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next call looks at it. Binary mode keeps "\r\n" and "\n" as given.
    std::ofstream(Native(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(const std::string& name) override {
    // Missing files and folders give nullopt, while an empty file gives "". Links are followed, so
    // a link to a file yields the content of the file it names.
    if (!std::filesystem::is_regular_file(Native(name))) {
      return std::nullopt;
    }
    std::ifstream in(Native(name), std::ios::binary);
    std::stringstream bytes;
    // Inserting an empty buffer sets failbit on the string stream, but str() still returns "", so
    // an empty file needs no case of its own.
    bytes << in.rdbuf();
    return bytes.str();
  }
  void MakeFolder(const std::string& name) override {
    std::filesystem::create_directory(Native(name));
  }
  void MakeReadOnly(const std::string& name) override {
    // The bit is added to those already set, so a hidden file stays hidden.
    SetAttributes(name, AttributesOf(name) | FILE_ATTRIBUTE_READONLY);
  }
  std::vector<std::string> Names(const std::string& folder) override {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(Native(folder))) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order; sorting lets tests compare with ElementsAre and find
    // a temporary, whose name starts with ".", ahead of names in letters.
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string& folder() const { return folder_; }  // ends with "\"
  // Builds the path for direct checks without going through the file system under test, so that a
  // mistake there cannot hide itself. An empty name gives the folder itself.
  std::filesystem::path Native(const std::string& name) const {
    return {folder_ + name};
  }
  DWORD AttributesOf(const std::string& name) const {
    // A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set, so a test has to know
    // that the file exists before it trusts single bits.
    return GetFileAttributesW(Native(name).c_str());
  }
  void SetAttributes(const std::string& name, DWORD attributes) const {
    // ASSERT_NE needs a function returning void and leaves only this one: after a failure the
    // calling test is marked failed but goes on.
    ASSERT_NE(SetFileAttributesW(Native(name).c_str(), attributes), 0);
  }

 private:
  std::string folder_;
  // Still alive while the destructor's body removes the folder. Readers and replacements must be
  // gone by then, since an open handle can keep its file from being deleted; in the tests they are
  // locals, which end before the fixture does.
  WindowsFileSystem files_;
};

// Runs each test of the shared contract with WindowsArea as its type parameter, so the contract
// reaches the disk only through the overrides above.
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, FileSystemContractTest, WindowsArea);

// The names of the temporaries the control handler would remove now.
std::vector<std::string> PendingNames() {
  std::vector<std::string> names;
  // The handler's list holds paths; cutting them to file names makes them comparable with what
  // Names returns.
  for (const std::wstring& path : PendingTemporaries()) {
    names.push_back(std::filesystem::path(path).filename().string());
  }
  return names;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and a file
// system of its own.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  WindowsFileSystem& files() { return area_.files(); }
  std::string Path(const std::string& name) { return area_.Path(name); }

  // Takes a replacement through its whole life and returns the first failure. An early return
  // drops the uncommitted replacement, which discards its temporary and leaves the target as it
  // was.
  Status WriteWhole(const std::string& path, const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    if (Status status = files().Replace(path, Durability::kDurable, &file);
        !status.ok()) {
      return status;
    }
    if (Status status = file->Append(bytes); !status.ok()) {
      return status;
    }
    return file->Commit();
  }

  std::string ReadWhole(const std::string& path) {
    std::unique_ptr<Reader> reader;
    const Status opened = files().OpenForReading(path, &reader);
    EXPECT_TRUE(opened.ok()) << path;
    // A refused opening leaves the reader null, so the function must return before using it. The
    // check above is an EXPECT because ASSERT cannot be used in a function that returns a string.
    if (!opened.ok()) {
      return "";
    }
    std::string bytes;
    char buffer[512];
    std::size_t count = 0;
    // The end of the file is a successful read of 0 bytes. A failed read ends the loop too, and
    // then shows up as content that is too short.
    while (reader->Read(buffer, sizeof buffer, &count).ok() && count > 0) {
      bytes.append(buffer, count);
    }
    EXPECT_TRUE(reader->Close().ok());
    return bytes;
  }

  // Another handle on the file that shares nothing, as a program that
  // holds a header open would have.
  HANDLE HoldUnshared(const std::string& name) const {
    // The share mode of 0 makes other attempts to open the file for reading or writing fail with a
    // sharing violation while the handle lives. Failure is INVALID_HANDLE_VALUE, not null, and the
    // caller closes the handle.
    return CreateFileW(area_.Native(name).c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  WindowsArea area_;
};

// The temporary sits beside the target under its own name, known to the
// control handler from the start; the attributes go over to the new file.
TEST_F(WindowsFileSystemTest, ReplacesWholeAndKeepsTheAttributes) {
  // The old content is far longer than "new", so writing over it in place would leave a tail of
  // "o" that the later comparison would catch.
  area_.Put("HED", std::string(2000, 'o'));
  area_.SetAttributes("HED", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  const std::vector<std::string> names = area_.Names("");
  ASSERT_EQ(names.size(), 2U);
  // "." sorts before "H", so the temporary comes first. Its name is ".HED" (4) and ".dirhead-"
  // (9), 13 characters, then 6 letters or digits, 19 in all.
  const std::string_view temporary = names[0];
  EXPECT_EQ(temporary.substr(0, 13), ".HED.dirhead-");
  EXPECT_EQ(temporary.size(), 19U);
  EXPECT_TRUE(std::all_of(temporary.begin() + 13, temporary.end(), [](char c) {
    return std::isalnum(c) != 0;
  })) << temporary;
  EXPECT_THAT(PendingNames(), ElementsAre(names[0]));
  // Appending has touched only the temporary: until Commit the target still reads as before.
  EXPECT_EQ(area_.Get("HED"), std::string(2000, 'o'));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(area_.Get("HED"), "new");
  // Only the two attributes set above are compared, as the file system may set others of its own.
  EXPECT_EQ(area_.AttributesOf("HED") &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

TEST_F(WindowsFileSystemTest, DroppedReplacementIsForgottenByTheHandler) {
  area_.Put("HED", "old");
  {
    // The block ends without a Commit, so the replacement's destructor has to delete the temporary
    // and take it off the handler's list.
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("partial").ok());
    EXPECT_EQ(PendingNames().size(), 1U);
  }
  EXPECT_THAT(PendingNames(), IsEmpty());
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
}

TEST_F(WindowsFileSystemTest, LongestNameStillGetsATemporary) {
  // 251 + 4 = 255 characters, the most a single name may have on NTFS. The usual pattern would
  // make 1 + 255 + 9 + 6 = 271, so the temporary cannot carry the whole name. With its folder the
  // path also passes the 260 characters of MAX_PATH.
  const std::string name = std::string(251, 'n') + ".HED";
  EXPECT_TRUE(WriteWhole(Path(name), "new").ok());
  EXPECT_EQ(area_.Get(name), "new");
  EXPECT_THAT(area_.Names(""), ElementsAre(name));
}

// The first drive letter from Q on that names no drive here.
std::optional<char> MissingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Z'; ++letter) {
    // Bit 0 of the mask stands for A, so Q is bit 'Q' - 'A' = 16, or 0x10000. A clear bit means
    // that no drive has the letter.
    if ((drives & (1UL << static_cast<unsigned>(letter - 'A'))) == 0) {
      return letter;
    }
  }
  return std::nullopt;
}

// The Status that a refused call must return. A system_error of 0 stands for a refusal that
// carries no Windows error.
struct Refused {
  std::string path;
  IoStatus code;
  DWORD system_error;
  Refusal refusal;
};

void ExpectRefused(const Refused& expected, const Status& status) {
  EXPECT_EQ(status.code, expected.code);
  // Status keeps the error as an int while Win32 names it as an unsigned DWORD; the cast avoids
  // comparing signed with unsigned.
  EXPECT_EQ(status.system_error, static_cast<int>(expected.system_error));
  // The path must come back exactly as the caller spelled it, not made absolute or converted.
  EXPECT_EQ(status.path, expected.path);
  EXPECT_EQ(status.refusal, expected.refusal);
}

// Windows's own names and what decided each refusal.
TEST_F(WindowsFileSystemTest, RefusedReplacementsCreateNothing) {
  area_.Put("READONLY", "kept");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  // Only the missing folder carries an error from Windows; the other refusals report 0. A folder
  // is refused with or without a separator at its end. The escape \x01 stops before "N", which is
  // not a hexadecimal digit.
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
    // A refusal must hand out no object, so a caller can't append to something that was never
    // started.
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
  // Looked at once after all the refusals, so a temporary left by any one of them would show here.
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER", "READONLY"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

TEST_F(WindowsFileSystemTest, RefusedReadings) {
  area_.MakeFolder("FOLDER");
  // A folder refused for reading carries ERROR_ACCESS_DENIED, unlike one refused for replacing,
  // which carries 0. NUL is refused for what it is, with no error, even when a folder stands
  // before it.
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
  // Let go before the second half, where Replace has to succeed on the same file.
  CloseHandle(held);
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));

  // Taken between the start and the commit: the replacement fails, the
  // old content stays and the temporary goes.
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // Opening with no sharing works only if nobody else has the target open, so this also shows that
  // a started replacement keeps no handle on it.
  held = HoldUnshared("HED");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status committed = file->Commit();
  // Closed before the checks, since Get could not open the file while this handle shares nothing.
  CloseHandle(held);
  // Moving over a file that is held open may be reported as a sharing violation or as denied
  // access, so either code will do.
  EXPECT_THAT(committed.code,
              ::testing::AnyOf(IoStatus::kLocked, IoStatus::kAccessDenied));
  EXPECT_NE(committed.system_error, 0);
  EXPECT_EQ(committed.path, Path("HED"));
  EXPECT_EQ(area_.Get("HED"), "old");
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

// "\" and "/" both separate folders, and "C:NAME" is relative to drive C's
// current folder.
TEST_F(WindowsFileSystemTest, SeparatorsAndDriveRelativePaths) {
  area_.MakeFolder("AREA");
  area_.Put("AREA\\DIR1", "listing");
  EXPECT_EQ(ReadWhole(Path("AREA\\DIR1")), "listing");
  EXPECT_EQ(ReadWhole(Path("AREA/DIR1")), "listing");
  EXPECT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "header").ok());
  EXPECT_EQ(area_.Get("AREA\\DIR1.HED"), "header");

  ASSERT_EQ(area_.folder()[1], ':') << "the scratch folder has no drive";
  const std::string drive = area_.folder().substr(0, 2);  // "C:"
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder belongs to the whole process. The checks up to its restoring are EXPECTs,
  // so that a failed one does not return early and leave it changed.
  std::filesystem::current_path(area_.folder());
  EXPECT_EQ(ReadWhole(drive + "AREA\\DIR1"), "listing");
  EXPECT_TRUE(WriteWhole(drive + "AREA\\COUNT", "1").ok());
  // Windows will not remove a folder that is a process's current one, so this must come before the
  // area is destroyed.
  std::filesystem::current_path(previous);
  EXPECT_EQ(area_.Get("AREA\\COUNT"), "1");
  EXPECT_THAT(area_.Names("AREA"), ElementsAre("COUNT", "DIR1", "DIR1.HED"));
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
  // Had "NUL" been taken for an ordinary name, a file or a temporary would be left in the folder.
  EXPECT_THAT(area_.Names(""), IsEmpty());
}

TEST_F(WindowsFileSystemTest, OneLockOnTheWorkingFolderAtATime) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(area_.folder());
  // Held by a pointer so that it can be destroyed in mid-test, while the second one lives on.
  auto first = std::make_unique<WindowsFileSystem>();
  WindowsFileSystem second;
  EXPECT_TRUE(first->LockWorkingFolder().ok());
  // A repeated call by the holder succeeds, where the same call by another object is refused
  // below.
  EXPECT_TRUE(first->LockWorkingFolder().ok());  // already held
  const Status refused = second.LockWorkingFolder();
  EXPECT_EQ(refused.code, IoStatus::kLocked);
  EXPECT_EQ(refused.system_error, static_cast<int>(ERROR_ALREADY_EXISTS));
  first.reset();  // its lock goes with it
  // A named kernel object lasts until its last handle is closed. This call can create it anew only
  // if the refused attempt kept no handle to it.
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  std::filesystem::current_path(previous);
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
  // A read-only file exists but is not writable, and a name Windows cannot hold looks the same as
  // a missing one: all three facts are false.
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
  // The folder is listed with and without its final separator, and both must give the same names.
  // They are sorted because the order of a listing is not fixed; "." and ".." must not be among
  // them.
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
  // On success the length leaves out the closing null, so this trims the buffer to the path alone.
  // The file must exist and its short path must fit in MAX_PATH characters; a failure gives 0 and
  // so an empty name.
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
  // Letter case, "/" and "." or ".." steps do not stop a file from being named directly, nor do
  // the read-only and hidden attributes. A missing file and a missing folder are both kMissing,
  // but a name Windows cannot hold is kOther.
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
  // Folder and file name are split so that each can be tried in its short form apart from the
  // other.
  const std::string short_folder = short_path.parent_path().string();
  const std::string short_name = short_path.filename().string();
  // Short names can be turned off for a volume; the call then gives back the long name, and the
  // expectation of kOther below would not apply.
  if (short_name == long_name) {
    GTEST_SKIP() << "this volume keeps no short names";
  }
  EXPECT_EQ(files().KindOf(short_folder + "\\" + short_name), PathKind::kOther);
  EXPECT_EQ(files().KindOf(short_folder + "\\" + long_name), PathKind::kFile);
}

// A link names a file of another name, which the run could not know for
// the same file. Making one takes a privilege, or developer mode, and wine
// only says it made one.
TEST_F(WindowsFileSystemTest, KindOfASymbolicLinkIsOther) {
  area_.MakeFolder("REAL");
  area_.Put("REAL\\FILE", "x");
  constexpr DWORD kUnprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // A relative target is resolved from the link's own folder, whatever the current folder is.
  CreateSymbolicLinkW(area_.Native("LINK").c_str(), L"REAL\\FILE",
                      kUnprivileged);
  // Windows keeps file links and folder links apart, so a link to a folder needs the directory
  // flag.
  CreateSymbolicLinkW(area_.Native("FOLDER LINK").c_str(), L"REAL",
                      kUnprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
  // The results of the two calls are not looked at; reading the file through both links decides
  // whether they are there.
  if (area_.Get("LINK") != "x" || area_.Get("FOLDER LINK\\FILE") != "x") {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(files().KindOf(Path("REAL\\FILE")), PathKind::kFile);
  EXPECT_EQ(files().KindOf(Path("LINK")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("FOLDER LINK\\FILE")), PathKind::kOther);
  // Read and replaced through, the link staying a link.
  EXPECT_EQ(ReadWhole(Path("LINK")), "x");
  EXPECT_TRUE(WriteWhole(Path("LINK"), "new").ok());
  // A move onto the link itself would leave "x" here and turn LINK into a plain file. The change
  // in REAL\FILE shows that the replacement followed the link.
  EXPECT_EQ(area_.Get("REAL\\FILE"), "new");
  EXPECT_EQ(area_.Get("LINK"), "new");
  EXPECT_THAT(area_.Names("REAL"), ElementsAre("FILE"));
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER LINK", "LINK", "REAL"));
}

// A pipe is told by its name, so that nothing connects to its server: one
// still listening afterwards shows that none did.
TEST_F(WindowsFileSystemTest, PipesAreNeitherReadNorWritten) {
  // The process id keeps two runs at the same time from sharing a pipe name.
  const std::string name =
      "dirhead-" + std::to_string(GetCurrentProcessId()) + "-pipe";
  const std::string pipe = R"(\\.\pipe\)" + name;
  // With PIPE_NOWAIT the ConnectNamedPipe call at the end answers at once instead of waiting for a
  // client.
  const HANDLE server =
      CreateNamedPipeW(std::filesystem::path(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                       PIPE_TYPE_BYTE | PIPE_NOWAIT, PIPE_UNLIMITED_INSTANCES,
                       512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The second spelling uses "/" and capital letters, so a pipe must be recognised whichever
  // separator and letter case its name has.
  for (const std::string& path : {pipe, "//./PIPE/" + name}) {
    SCOPED_TRACE(path);
    const Refused expected = {path, IoStatus::kAccessDenied, 0, Refusal::kFifo};
    std::unique_ptr<Replacement> file;
    ExpectRefused(expected, files().Replace(path, Durability::kDurable, &file));
    std::unique_ptr<Reader> reader;
    ExpectRefused(expected, files().OpenForReading(path, &reader));
    EXPECT_EQ(files().KindOf(path), PathKind::kOther);
    EXPECT_TRUE(files().Inspect(path).exists);
  }
  EXPECT_EQ(ConnectNamedPipe(server, nullptr), 0);
  // Read straight after the call, before another Win32 call can replace the error. Had a client
  // connected, it would be a different one, such as ERROR_PIPE_CONNECTED.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(server);
}

TEST_F(WindowsFileSystemTest, NameBytesAreTheOemCodePage) {
  if (GetOEMCP() != 437) {
    GTEST_SKIP() << "the OEM code page here is " << GetOEMCP();
  }
  // 0x8E is A with diaeresis in code page 437.
  const std::string name =
      "\x8E"
      "X.HED";
  EXPECT_TRUE(WriteWhole(Path(name), "x").ok());
  // Looks for the file under its wide name: the byte 0x8E must have become U+00C4. Writing and
  // reading back through files() alone would agree even if both used the wrong code page.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(area_.folder()) /
                                      L"\u00C4X.HED"));
  EXPECT_EQ(ReadWhole(Path(name)), "x");
  EXPECT_EQ(files().KindOf(Path(name)), PathKind::kFile);
  // The way back is checked as well: the wide name must be listed as the same byte 0x8E.
  EXPECT_THAT(files().FolderNames(area_.folder()), ElementsAre(name));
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
  // Each thread changes only its own element, so no lock is needed. The vector has its full size
  // before the first thread starts and must not grow while they run.
  std::vector<int> wrong(kReaders, 0);
  for (int i = 0; i < kReaders; ++i) {
    // The index is captured by value because the loop goes on changing it. The fixture and the
    // counters are used in place, so the threads must be joined before either goes away.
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
          // When each read fills the buffer, 3000 bytes come as four reads of 700 and one of 200,
          // then one of 0 that ends the loop.
          while (reader->Read(buffer, sizeof buffer, &count).ok() &&
                 count > 0) {
            bytes.append(buffer, count);
          }
        }
        // A refused opening leaves the bytes empty and so counts as wrong too. Results are only
        // counted here and checked on the main thread after the join.
        wrong[i] += bytes == expected ? 0 : 1;
      }
    });
  }
  for (int round = 0; round < 30; ++round) {
    // The names go round HED0, HED1 and HED2, so the first three rounds create files and the other
    // 27 replace them.
    EXPECT_TRUE(
        WriteWhole(Path("HED" + std::to_string(round % 3)), "header").ok());
  }
  for (std::thread& reader : readers) {
    // The counters may be read only after this. A thread destroyed while still joinable would end
    // the process, so the loop above uses EXPECT, which does not return early.
    reader.join();
  }
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

// --- Failures on cue ---------------------------------------------------

struct Injected {
  // The error that each substitute call reports. With all fields at their defaults, each call goes
  // through to the real one.
  DWORD read_error = 0;  // 0: the real call
  DWORD write_error = 0;
  bool write_takes_nothing = false;
  DWORD flush_error = 0;
  DWORD move_error = 0;
  DWORD create_error = 0;
  int create_failures = 0;  // how many creations fail with create_error
  // Counts the calls made, failed ones included; move_flags records them in the same way.
  int flushes = 0;
  std::vector<unsigned long> move_flags;
};

// Global, so that the substitute calls can reach it without capturing anything.
Injected g_injected;
WindowsFileCalls g_real_calls{};

// Fails as a Win32 call does: the last error is set and 0, meaning false, is returned.
int FailWith(DWORD error) {
  SetLastError(error);
  return 0;
}

class InjectedCallsTest : public WindowsFileSystemTest {
 protected:
  void SetUp() override {
    g_injected = {};
    // The real table has to be saved before the next statement overwrites it, since the
    // substitutes pass their calls on to it.
    g_real_calls = ActiveWindowsFileCalls();
    // The substitutes are matched to the table by position: read, write, flush, move, create.
    // Changing the order of its fields means changing it here too.
    ActiveWindowsFileCalls() = {
        [](void* handle, void* buffer, unsigned long capacity,
           unsigned long* count) {
          return g_injected.read_error != 0
                     ? FailWith(g_injected.read_error)
                     : g_real_calls.read_file(handle, buffer, capacity, count);
        },
        [](void* handle, const void* bytes, unsigned long count,
           unsigned long* written) {
          // Reports success with 0 bytes written, which a caller notices only by comparing the
          // count with what it asked for.
          if (g_injected.write_takes_nothing) {
            *written = 0;
            return 1;
          }
          return g_injected.write_error != 0
                     ? FailWith(g_injected.write_error)
                     : g_real_calls.write_file(handle, bytes, count, written);
        },
        [](void* handle) {
          ++g_injected.flushes;
          return g_injected.flush_error != 0
                     ? FailWith(g_injected.flush_error)
                     : g_real_calls.flush_file_buffers(handle);
        },
        [](const wchar_t* from, const wchar_t* to, unsigned long flags) {
          g_injected.move_flags.push_back(flags);
          return g_injected.move_error != 0
                     ? FailWith(g_injected.move_error)
                     : g_real_calls.move_file_ex(from, to, flags);
        },
        [](const wchar_t* path, unsigned long attributes) -> void* {
          // Each failure uses up one of the count, and then the real call is made: with 3, the
          // fourth attempt creates the file. Failure is INVALID_HANDLE_VALUE here, since the call
          // returns a handle.
          if (g_injected.create_failures > 0) {
            --g_injected.create_failures;
            SetLastError(g_injected.create_error);
            return INVALID_HANDLE_VALUE;
          }
          return g_real_calls.create_temporary(path, attributes);
        },
    };
  }
  // Runs after a failed ASSERT too, so one broken test does not leave its substitutes to the next.
  void TearDown() override { ActiveWindowsFileCalls() = g_real_calls; }

  // Starts replacing "HED", which holds "old", with "new".
  std::unique_ptr<Replacement> StartNew(Durability durability) {
    area_.Put("HED", "old");
    std::unique_ptr<Replacement> file;
    EXPECT_TRUE(files().Replace(Path("HED"), durability, &file).ok());
    // The null check comes first, so a refused Replace fails the test instead of crashing it.
    // "new" is then in the temporary only, waiting for Commit.
    EXPECT_TRUE(file != nullptr && file->Append("new").ok());
    return file;
  }

  // The old content and nothing else is left, and the handler forgot the
  // temporary.
  void ExpectOldContentOnly() {
    EXPECT_EQ(area_.Get("HED"), "old");
    EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
    EXPECT_THAT(PendingNames(), IsEmpty());
  }
};

// Write-through keeps the move from returning before it has reached the disk, which a durable
// replacement needs besides its flush.
constexpr unsigned long kDurableMove =
    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

TEST_F(InjectedCallsTest, DurableCommitFlushesBeforeItMoves) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kDurable);
  g_injected.flush_error = ERROR_DISK_FULL;
  ExpectRefused(
      {Path("HED"), IoStatus::kNoSpace, ERROR_DISK_FULL, Refusal::kNone},
      file->Commit());
  EXPECT_EQ(g_injected.flushes, 1);
  // A failed flush must stop the commit before the move, or content that may not be on the disk
  // would take the old file's place.
  EXPECT_THAT(g_injected.move_flags, IsEmpty());
  // The replacement object still exists here, so it was Commit that removed the temporary, not the
  // destructor.
  ExpectOldContentOnly();

  // Clears the counters as well as the error, so the next expectations count from 0.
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
  // One flush failed and one succeeded; the third Sync had nothing left to flush and made no call.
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
  // The failed Sync made one flush and Commit the other: a flush that failed does not count as
  // done.
  EXPECT_EQ(g_injected.flushes, 2);
  EXPECT_EQ(area_.Get("HED"), "new");
}

TEST_F(InjectedCallsTest, ScratchIsNeverFlushed) {
  std::unique_ptr<Replacement> file = StartNew(Durability::kScratch);
  // Any flush would now fail, so one made by mistake would show in the statuses as well as in the
  // count.
  g_injected.flush_error = ERROR_IO_DEVICE;
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(g_injected.flushes, 0);
  // Without the write-through flag, as a scratch file need not have reached the disk when Commit
  // returns.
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
  // A full disk, in either of its two errors or as a write that takes nothing, is kNoSpace for a
  // file. The same answers from a device are kDeviceError. The NUL cases leave HED alone, so the
  // final check holds for them too.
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
    // An error of 0 chooses the write that succeeds with nothing written, and the Status must then
    // carry 0 as well.
    g_injected.write_takes_nothing = c.error == 0;
    ExpectRefused({c.path, c.code, c.error, Refusal::kNone},
                  file->Append("new"));
    // Cleared before the replacement is dropped, so that cleaning up and the next round use the
    // real calls.
    g_injected = {};
    file.reset();
    ExpectOldContentOnly();
  }
}

// The folder, not the target, refuses the temporary: for want of rights
// or of room.
TEST_F(InjectedCallsTest, TemporaryRefusedByTheFolder) {
  struct Case {
    DWORD error;
    int failures;
    IoStatus code;
    Refusal refusal;
  };
  // A full disk at this point is the folder's refusal, not the kNoSpace of a failed write. Too
  // many open files is not the folder's doing and stays kOther. The 1000 taken names stand for a
  // run without end: Replace has to give up before they are used up, or it would succeed.
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, 1, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_WRITE_PROTECT, 1, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_DISK_FULL, 1, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_TOO_MANY_OPEN_FILES, 1, IoStatus::kOther, Refusal::kNone},
      {ERROR_FILE_EXISTS, 1000, IoStatus::kOther, Refusal::kNone},
  };
  // The round without a target must come first, as HED stays in the folder once it has been put
  // there.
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
  // Three names are refused as taken and the fourth is created. This also replaces what the 1000
  // failures left over.
  g_injected.create_failures = 3;
  EXPECT_TRUE(WriteWhole(Path("HED"), "new").ok());
  EXPECT_EQ(area_.Get("HED"), "new");
}

TEST_F(InjectedCallsTest, FailedReads) {
  area_.Put("LISTING", "x");
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("LISTING"), &reader).ok());
  char buffer[16];
  // Starts at something other than 0, so that the 0 expected below has to come from Read.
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
  // The handle in use is fetched before it is replaced, so that the destructor can put it back.
  StandardHandleSwap(DWORD which, const std::filesystem::path& file,
                     DWORD access)
      : which_(which), previous_(GetStdHandle(which)) {
    // OPEN_ALWAYS creates a missing file and leaves an existing one's content alone, which lets
    // the second half of the test open OUT again and find it unchanged.
    handle_ = CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(which_, handle_);
  }
  ~StandardHandleSwap() {
    // Put back before the file is closed, so that the standard handle never names a closed one.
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
  // Made before the handles are swapped, so it has to look them up when it writes, not when it is
  // constructed.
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
  // Holds only the line written, so ClearScreen sent nothing to the redirected output.
  EXPECT_EQ(area_.Get("OUT"), "line\r\n");
  EXPECT_EQ(area_.Get("ERR"), "error\r\n");
  {
    // A handle opened only for reading makes the real write fail, with no substitute call needed.
    const StandardHandleSwap output(STD_OUTPUT_HANDLE, area_.Native("OUT"),
                                    GENERIC_READ);
    const StandardHandleSwap error(STD_ERROR_HANDLE, area_.Native("ERR"),
                                   GENERIC_READ);
    // Both writes are made before the loop's body first runs, so each Status must have kept its
    // own error; the thread's last error by then may belong to the second.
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
