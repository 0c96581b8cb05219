#include "platform/windows/system_calls.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/handle.h"
#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using windows::Handle;

// The table's entries are the system's own calls: a temporary made through
// it is new or nothing and shares as the control handler needs (others may
// read and delete it, not write it), and it is written, flushed, read and
// moved into place through the table alone.
TEST(SystemCallsTest, TheTableCallsTheSystem) {
  WindowsArea area;
  area.Put("TARGET", "old");
  const std::wstring temporary = area.Native("NEW").wstring();
  const std::wstring target = area.Native("TARGET").wstring();
  const WindowsFileCalls& calls = ActiveWindowsFileCalls();
  Handle written(
      calls.create_temporary(temporary.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(written.valid()) << GetLastError();
  EXPECT_FALSE(
      Handle(calls.create_temporary(temporary.c_str(), FILE_ATTRIBUTE_NORMAL))
          .valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const auto opens = [&](DWORD access) {
    return Handle(CreateFileW(temporary.c_str(), access, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
        .valid();
  };
  EXPECT_TRUE(opens(DELETE));
  EXPECT_FALSE(opens(GENERIC_WRITE));
  const Handle reader(CreateFileW(temporary.c_str(), GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  ASSERT_TRUE(reader.valid());

  unsigned long count = 0;
  ASSERT_NE(calls.write_file(written.get(), "new", 3, &count), 0);
  EXPECT_EQ(count, 3U);
  ASSERT_NE(calls.flush_file_buffers(written.get()), 0);
  char buffer[8];
  ASSERT_NE(calls.read_file(reader.get(), buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "new");
  written.Reset();
  ASSERT_NE(calls.move_file_ex(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING),
            0)
      << GetLastError();
  EXPECT_EQ(area.Get("TARGET"), "new");
  EXPECT_NE(area.AttributesOf("TARGET") & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_THAT(area.Names(""), ::testing::ElementsAre("TARGET"));
}

}  // namespace
}  // namespace dirhead
