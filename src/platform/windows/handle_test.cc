#include "platform/windows/handle.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using windows::FileIdentity;
using windows::Handle;

// A handle is closed by its last owner, once: moved, it stays open with
// the new one; closed early, it is not closed again; assigned over, the
// old one is closed.
TEST(HandleTest, ClosedOnceByItsLastOwner) {
  WindowsArea area;
  area.Put("FILE", "x");
  // Another program's try at the file, which shares nothing.
  const auto opens_unshared = [&] {
    return Handle(CreateFileW(area.Native("FILE").c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr))
        .valid();
  };
  const auto open_shared = [&] {
    return Handle(CreateFileW(area.Native("FILE").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  {
    Handle first = open_shared();
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(opens_unshared());
    const Handle second = std::move(first);
    EXPECT_TRUE(second.valid());
    EXPECT_FALSE(opens_unshared());
  }
  EXPECT_TRUE(opens_unshared());

  Handle held = open_shared();
  EXPECT_TRUE(held.Close());
  EXPECT_FALSE(held.valid());
  EXPECT_TRUE(opens_unshared());
  SetLastError(ERROR_CRC);
  EXPECT_TRUE(held.Close());  // nothing left to close
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));

  held = open_shared();
  EXPECT_FALSE(opens_unshared());
  held = open_shared();
  held.Reset();
  EXPECT_TRUE(opens_unshared());

  EXPECT_FALSE(Handle().valid());
  EXPECT_FALSE(Handle(INVALID_HANDLE_VALUE).valid());
}

// Two handles on one file tell one identity, another file's differs, and
// no handle tells none.
TEST(HandleTest, IdentityTellsFilesApart) {
  WindowsArea area;
  area.Put("A", "x");
  area.Put("B", "x");
  const auto open = [&](const std::string& name) {
    return Handle(CreateFileW(area.Native(name).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  FileIdentity first;
  FileIdentity again;
  FileIdentity other;
  ASSERT_TRUE(windows::IdentityOf(open("A").get(), &first));
  ASSERT_TRUE(windows::IdentityOf(open("A").get(), &again));
  ASSERT_TRUE(windows::IdentityOf(open("B").get(), &other));
  EXPECT_TRUE(first == again);
  EXPECT_FALSE(first == other);
  EXPECT_FALSE(first == FileIdentity{});
  FileIdentity none;
  EXPECT_FALSE(windows::IdentityOf(Handle().get(), &none));
  EXPECT_TRUE(none == FileIdentity{});
}

}  // namespace
}  // namespace dirhead
