#include "platform/windows/stop_signals.h"

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/console.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;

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

// In the program run again by TheNoteOfAHeaderComesWithIt: the folder,
// and whether the header's move is to fail, as "<folder>|<0 or 1>".
constexpr wchar_t kNoteChild[] = L"DIRHEAD_NOTE_CHILD";

int FailTheMove(const wchar_t* /*from*/, const wchar_t* /*to*/,
                unsigned long /*flags*/) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

// The note staged for a header is the one a stop tells from the moment
// the header is moved into place, and is dropped when the move fails.
TEST(StopLineTest, TheNoteOfAHeaderComesWithIt) {
  wchar_t child[MAX_PATH];
  if (const DWORD length = GetEnvironmentVariableW(kNoteChild, child, MAX_PATH);
      length > 0 && length < MAX_PATH) {
    const std::string value = std::filesystem::path(child).string();
    const std::size_t bar = value.rfind('|');
    WindowsFileSystem files;
    WindowsConsole console;
    std::unique_ptr<Replacement> header;
    ASSERT_TRUE(files
                    .Replace(value.substr(0, bar) + "DIR1.HED",
                             Durability::kDurable, &header)
                    .ok());
    ASSERT_TRUE(header->Append("new").ok());
    console.SetStopNote("none is written");
    console.StageStopNote("DIR1.HED is written");
    if (value.substr(bar + 1) == "1") {
      ActiveWindowsFileCalls().move_file_ex = FailTheMove;
    }
    (void)header->Commit();
    HandleConsoleEvent(CTRL_BREAK_EVENT);
    ADD_FAILURE() << "the handler came back";
    return;
  }
  WindowsArea area;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the move fails" : "moved");
    area.Put("DIR1.HED", "old");
    const EndedRun ended = RunThisProgram(
        L"--gtest_filter=StopLineTest.TheNoteOfAHeaderComesWithIt",
        std::wstring(kNoteChild) + L"=" +
            std::filesystem::path(area.folder()).wstring() + L"|" +
            (failing ? L"1" : L"0"),
        area.Native("ERR"));
    EXPECT_EQ(ended.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(area.Get("ERR"),
              failing
                  ? "dirhead: stopped by CTRL_BREAK_EVENT; none is written\n"
                  : "dirhead: stopped by CTRL_BREAK_EVENT; DIR1.HED is "
                    "written\n");
    EXPECT_EQ(area.Get("DIR1.HED"), failing ? "old" : "new");
  }
}

}  // namespace
}  // namespace dirhead
