/*
 * Checks console output against real files: each standard handle is pointed at a file of the test
 * area while the console writes, then put back. Since WindowsConsole fetches its handles at each
 * call, one console object serves both the writable and the read-only round.
 */
#include "platform/windows/console.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

// Swaps a standard handle for a file of the area for as long as it lives.
class StandardHandleSwap {
 public:
  StandardHandleSwap(DWORD which, const std::filesystem::path& file,
                     DWORD access)
      : which_(which), previous_(GetStdHandle(which)) {
    // OPEN_ALWAYS makes a missing file but never truncates, so the second round finds the first
    // round's bytes intact.
    handle_ = CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(which_, handle_);
  }
  ~StandardHandleSwap() {
    // Restored before the close, so that the standard handle never names a closed one.
    SetStdHandle(which_, previous_);
    CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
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
    // The input is not swapped; an output that is a file is enough for false.
    EXPECT_FALSE(console.IsTerminal());
    console.ClearScreen();  // no screen: nothing
  }
  EXPECT_EQ(area_.Get("OUT"), "line\r\n");
  EXPECT_EQ(area_.Get("ERR"), "error\r\n");
  {
    // Opened for reading only, so WriteFile itself fails.
    const StandardHandleSwap output(STD_OUTPUT_HANDLE, area_.Native("OUT"),
                                    GENERIC_READ);
    const StandardHandleSwap error(STD_ERROR_HANDLE, area_.Native("ERR"),
                                   GENERIC_READ);
    for (const Status& status :
         {console.Write("line\r\n"), console.WriteError("error\r\n")}) {
      EXPECT_EQ(status.code, IoStatus::kDeviceError);
      // Nonzero tells a system error from a write that took nothing, which reports 0.
      EXPECT_NE(status.system_error, 0);
    }
  }
  EXPECT_EQ(area_.Get("OUT"), "line\r\n");
}

}  // namespace
}  // namespace dirhead
