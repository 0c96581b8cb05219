#include "platform/windows/lock.h"

#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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

// ProbeLock answers as the lock would, and takes and leaves nothing.
TEST_F(WindowsFileSystemTest, AProbeAnswersAsTheLockWould) {
  const CurrentFolderKept kept;
  std::filesystem::current_path(area_.folder());
  WindowsFileSystem probing;
  EXPECT_TRUE(probing.ProbeLock().ok());
  EXPECT_THAT(area_.Names(""), IsEmpty());
  {
    WindowsFileSystem holder;
    ASSERT_TRUE(holder.LockWorkingFolder().ok());
    const Status probed = probing.ProbeLock();
    WindowsFileSystem second;
    const Status taken = second.LockWorkingFolder();
    EXPECT_EQ(probed.code, IoStatus::kLocked);
    EXPECT_EQ(probed.code, taken.code);
    EXPECT_EQ(probed.system_error, taken.system_error);
    EXPECT_EQ(probed.path, taken.path);
    EXPECT_TRUE(holder.ProbeLock().ok());  // its own
  }
  area_.Put(".dirhead.lock", "");  // left by a run that died
  EXPECT_TRUE(probing.ProbeLock().ok());
  EXPECT_THAT(area_.Names(""), ElementsAre(".dirhead.lock"));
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

}  // namespace
}  // namespace dirhead
