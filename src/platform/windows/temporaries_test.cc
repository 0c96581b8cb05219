#include "platform/windows/temporaries.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
      {"..dirhead-" + gone + "-Ab12Cd", false},  // of no name, yet one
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

}  // namespace
}  // namespace dirhead
