// What differs on Windows, against the built dirhead.exe: drive letters,
// file attributes, sharing and console control events.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

// Stands in for a header from an earlier run. At 22 bytes it can't be mistaken for a finished
// header, which the tests know by its 791 bytes.
const std::string kOldHeader = "old header, kept whole";

// The report opens with its own CR LF, so an empty line separates it from any progress lines
// before it. The two blanks before "at" count, because callers compare the output exactly.
std::string Report(const std::string& message, const std::string& location) {
  return "\r\n" + message + " in module DIRHEAD  at address " + location +
         "\r\n";
}

// The count on the first line must match the number of lines before the prefix, here First and
// Second for DIR1 and DIR2.
std::string Config(const std::string& prefix) {
  return "2\r\nFirst\r\nSecond\r\n" + prefix + "\r\nTitle\r\n\r\nBlue\r\n";
}

std::wstring Wide(const std::string& path) {
  return std::filesystem::path(path).wstring();
}

// The folder's full path, drive letter first, with "\" separators.
std::string FullPath(const ScratchFolder& folder) {
  wchar_t full[MAX_PATH];
  const DWORD length =
      GetFullPathNameW(Wide(folder.path()).c_str(), MAX_PATH, full, nullptr);
  return std::filesystem::path(std::wstring(full, length)).string();
}

// Wine's ntdll.dll exports wine_get_version and the one in Windows does not. The library is
// already loaded in every process, so a module handle is enough.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
         nullptr;
}

class WindowsBinaryTest : public ::testing::Test {
 protected:
  // DIR1 starts without a header and DIR2 with an old one, so one run has to both create and
  // replace.
  void SetUp() override {
    folder_.Put("area/DIR1", "ONE.ZIP          100  01-01-96  x\r\n");
    folder_.Put("area/DIR2", "TWO.ZIP         2000  01-01-96  x\r\n");
    folder_.Put("area/DIR2.HED", kOldHeader);
  }

  void ExpectNoTemporary() const {
    for (const std::string& name : folder_.Names()) {
      EXPECT_EQ(name.find(".dirhead-"), std::string::npos) << name;
    }
  }

  ScratchFolder folder_;
};

TEST_F(WindowsBinaryTest, DriveLetterPaths) {
  const std::string full = FullPath(folder_);
  ASSERT_GE(full.size(), 3U);
  // The prefixes below are cut from the first characters of this path, so a network path such as
  // "\\server\share" would not do.
  ASSERT_EQ(full.substr(1, 2), ":\\");
  std::string forward = full;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  // Absolute with either separator, and relative to the current folder of
  // the drive ("C:area\").
  for (const std::string& prefix :
       {full + "area\\", forward + "area/", full.substr(0, 2) + "area\\"}) {
    SCOPED_TRACE(prefix);
    folder_.Put("ZEB.CFG", Config(prefix));
    const RunResult result = RunDirhead(folder_.path());
    EXPECT_EQ(result.exit_status, 0);
    std::string progress = "Creating & Updating  " + prefix;
    progress.append("DIR1.HED\r\nCreating & Updating  ")
        .append(prefix)
        .append("DIR2.HED\r\n");
    EXPECT_EQ(result.output, progress);
    EXPECT_EQ(folder_.Get("area/DIR2.HED").size(), 791U);
    // Puts the old header back, or the size check for the next prefix would pass on the file this
    // run wrote.
    folder_.Put("area/DIR2.HED", kOldHeader);
  }

  // A drive that does not exist is a path that does not.
  const DWORD drives = GetLogicalDrives();
  // Bit 0 of the mask is A and bit 25 is Z. With only C and Z in use, Z is skipped and Y is taken,
  // giving "Y:\AREA\". Reaching D means E to Z are all in use.
  char missing = 'Z';
  while (missing > 'D' && (drives & (1U << (missing - 'A'))) != 0) {
    --missing;
  }
  ASSERT_GT(missing, 'D') << "every drive letter is taken";
  folder_.Put("ZEB.CFG", Config(std::string(1, missing) + ":\\AREA\\"));
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Path not found", "0200:0020"));
}

TEST_F(WindowsBinaryTest, AttributesKeptAndReadOnlyRefused) {
  folder_.Put("area/DIR1.HED", kOldHeader);
  SetFileAttributesW(Wide(folder_.Path("area/DIR1.HED")).c_str(),
                     FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(Wide(folder_.Path("area/DIR2.HED")).c_str(),
                     FILE_ATTRIBUTE_READONLY);
  folder_.Put("ZEB.CFG", Config("area\\"));
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 1);
  // DIR1 is finished before DIR2 fails, and DIR2 gets no progress line because its refusal comes
  // first.
  EXPECT_EQ(result.output, "Creating & Updating  area\\DIR1.HED\r\n" +
                               Report("Path/File access error", "0300:0030"));
  EXPECT_EQ(folder_.Get("area/DIR1.HED").size(), 791U);
  EXPECT_NE(GetFileAttributesW(Wide(folder_.Path("area/DIR1.HED")).c_str()) &
                FILE_ATTRIBUTE_HIDDEN,
            0U);
  EXPECT_EQ(folder_.Get("area/DIR2.HED"), kOldHeader);
  ExpectNoTemporary();
}

TEST_F(WindowsBinaryTest, HeaderHeldOpenByAnotherProgram) {
  folder_.Put("ZEB.CFG", Config("area\\"));
  // The share mode of 0 refuses every other open of the file for as long as this handle lives.
  const HANDLE held =
      CreateFileW(Wide(folder_.Path("area/DIR2.HED")).c_str(), GENERIC_READ, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const RunResult result = RunDirhead(folder_.path());
  // Must come before the checks, since reading DIR2.HED back would be refused too while the handle
  // is open.
  CloseHandle(held);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Creating & Updating  area\\DIR1.HED\r\n" +
                               Report("Permission denied", "0300:0030"));
  EXPECT_EQ(folder_.Get("area/DIR2.HED"), kOldHeader);
  ExpectNoTemporary();
}

// Enough directories that their progress lines fill a pipe nobody reads
// yet: the run then waits in mid-header, its temporary file open.
void PutManyDirectories(const ScratchFolder& folder) {
  // At 36 to 38 bytes a line, the progress comes to 15,092 bytes. The pipe must hold less than
  // that for the run to stall.
  constexpr int kDirectories = 400;
  std::string config = std::to_string(kDirectories) + "\r\n";
  for (int j = 1; j <= kDirectories; ++j) {
    config += "Area\r\n";
    // Every directory gets an old header, so whichever one the run stalls on has contents to
    // compare afterwards.
    folder.Put("area/DIR" + std::to_string(j), "");
    folder.Put("area/DIR" + std::to_string(j) + ".HED", kOldHeader);
  }
  folder.Put("ZEB.CFG", config + "area\\\r\nTitle\r\n\r\nBlue\r\n");
}

// Waits until the stalled run shows its temporary header file; returns
// its name, or "" after 20 seconds.
std::string WaitForStall(const ScratchFolder& folder) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const std::string& name : folder.Names()) {
      if (name.find(".HED.dirhead-") != std::string::npos) {
        return name;
      }
    }
  }
  return "";
}

TEST_F(WindowsBinaryTest, AnotherRunInTheFolderStopsThisOne) {
  PutManyDirectories(folder_);
  RunResult second;
  const RunResult first =
      RunDirheadStalled(folder_.path(), [&](unsigned long /*process_id*/) {
        // A failed ASSERT leaves only this callback. The test goes on, with `second` still as it
        // was constructed.
        ASSERT_FALSE(WaitForStall(folder_).empty());
        second = RunDirhead(folder_.path());
      });
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.output, Report("Permission denied", "0100:0008"));
  EXPECT_EQ(first.exit_status, 0);
  // DIR400 is the last directory, so its new size shows that the first run went on to the end.
  EXPECT_EQ(folder_.Get("area/DIR400.HED").size(), 791U);
}

TEST_F(WindowsBinaryTest, CtrlBreakRemovesTheTemporary) {
  PutManyDirectories(folder_);
  // The event goes to the processes of a console: the tests and the run
  // share one.
  AllocConsole();
  std::string stalled_at;  // the temporary open when the event came
  bool ended = false;
  const RunResult result =
      RunDirheadStalled(folder_.path(), [&](unsigned long process_id) {
        stalled_at = WaitForStall(folder_);
        // The id is taken as that of a process group, so the run must have been started as the
        // leader of its own. Ctrl-C cannot be aimed at one group, but Ctrl-Break can.
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_id);
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
        // The wait happens inside the callback, while the output is still unread, so an end seen
        // here comes from the event and not from the pipe being emptied.
        ended = WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
        CloseHandle(process);
      });
  ASSERT_FALSE(stalled_at.empty()) << "the run never waited on its output";
  if (!ended && UnderWine()) {
    GTEST_SKIP() << "wine delivered no console control event here";
  }
  EXPECT_TRUE(ended);
  // The status is 0xC000013A, too large for a signed 32-bit integer, hence the comparison as
  // DWORD.
  EXPECT_EQ(static_cast<DWORD>(result.exit_status), STATUS_CONTROL_C_EXIT);
  ExpectNoTemporary();
  // "area/.DIR7.HED.dirhead-XXXXXX" was being written to "area/DIR7.HED".
  const std::string target =
      "area/" + stalled_at.substr(6, stalled_at.find(".dirhead-") - 6);
  // In that example "area/." takes 6 characters and ".dirhead-" starts at 14, so the 8 between
  // them are "DIR7.HED". The interrupted run must have left that header as it was.
  EXPECT_EQ(folder_.Get(target), kOldHeader) << target;
}

}  // namespace
}  // namespace dirhead::testing
