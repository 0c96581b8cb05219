#include "platform/posix/kept_attributes.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using KeptAttributesTest = PosixFileSystemTest;
using KeptAttributesCallsTest = HookedCallsTest;

TEST_F(KeptAttributesTest, NewFileGetsTheUsualModeAndStaysWritable) {
  // Whatever the mask, the owner may read and write what the tool
  // created, so the next run can replace it.
  const std::pair<mode_t, mode_t> cases[] = {
      {022, 0644}, {0222, 0644}, {077, 0600}, {0777, 0600}, {0, 0666}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    const std::string name = "NEW" + std::to_string(mask);
    const mode_t previous = umask(mask);
    EXPECT_TRUE(WriteWhole(Path(name), "one").ok());
    EXPECT_TRUE(WriteWhole(Path(name), "two").ok());
    umask(previous);
    EXPECT_EQ(ModeOf(name) & 07777, mode);
    EXPECT_EQ(Get(name), "two");
  }
}

// An access ACL in the kernel's form: the owner may read and write, user
// 1000 may read, the owning group and others nothing.
std::string AccessControlList() {
  std::string acl;
  const auto put = [&acl](auto value) {
    acl.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions,
                            std::uint32_t id) {
    put(tag);
    put(permissions);
    put(id);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put(std::uint32_t{2});  // the format's version
  entry(0x01, 6, kNoId);  // owner
  entry(0x02, 4, 1000);   // one more user
  entry(0x04, 0, kNoId);  // owning group
  entry(0x10, 4, kNoId);  // mask
  entry(0x20, 0, kNoId);  // others
  return acl;
}

TEST_F(KeptAttributesTest, ReplacementKeepsOwnerGroupAndExtendedAttributes) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  Put("HED", "old");
  const std::string path = Path("HED");
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string acl = AccessControlList();
  if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(),
               0) != 0 ||
      setxattr(path.c_str(), "user.origin", "nightly", 7, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs or user attributes";
  }
  ASSERT_EQ(setxattr(path.c_str(), "trusted.note", "kept", 4, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const auto attributes = AttributesOf(path);
  ASSERT_EQ(attributes.size(), 3U);

  ASSERT_TRUE(WriteWhole(path, "new").ok());
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNobody);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(AttributesOf(path), attributes);
}

// Another user cannot give the file back to its owner, but keeps its group
// where they belong to it.
TEST_F(KeptAttributesTest, AnotherUserKeepsTheGroupTheyBelongTo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  constexpr gid_t kShared = 4242;  // the user's second group
  Put("HED", "old");
  const std::string path = Path("HED");
  ASSERT_EQ(chmod(folder().c_str(), 0777), 0);
  ASSERT_EQ(chown(path.c_str(), 12345, kShared), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {kShared};
    if (setgroups(1, groups) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    _exit(WriteWhole(path, "new").ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(after.st_uid, kNobody);  // cannot be kept
  EXPECT_EQ(after.st_gid, kShared);
  EXPECT_EQ(after.st_mode & 07777, 0664U);
}

// What fails once the temporary exists takes the temporary away with it; a
// replaced file's attributes that the system will not set are passed over.
TEST_F(KeptAttributesCallsTest, AFailureAfterTheTemporaryExistsRemovesIt) {
  Put("HED", "old");
  // Modes a temporary is not made with, so that each needs an fchmod: a
  // group's write bit, and (for a new file) a mask that takes the owner's.
  ASSERT_EQ(chmod(Path("HED").c_str(), 0664), 0);
  const bool attribute =
      setxattr(Path("HED").c_str(), "user.origin", "nightly", 7, 0) == 0;
  ActiveSystemCalls() = HookedCalls<FailOnCue>();
  struct Case {
    Call call;
    int error;
    const char* name;
    IoStatus code;  // kOk: the replacement goes on
    mode_t mask = 022;
  };
  std::vector<Case> cases = {
      {Call::kFchmod, EIO, "HED", IoStatus::kDeviceError},
      {Call::kFchmod, EIO, "NEW", IoStatus::kDeviceError, 0277},
      {Call::kFchown, EPERM, "HED", IoStatus::kOk},
  };
  if (attribute) {
    cases.push_back({Call::kFsetxattr, EIO, "HED", IoStatus::kDeviceError});
    cases.push_back({Call::kFsetxattr, ENOTSUP, "HED", IoStatus::kOk});
    cases.push_back({Call::kFsetxattr, EPERM, "HED", IoStatus::kOk});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " " +
                 std::strerror(c.error) + " " + c.name);
    g_failing_call = c.call;
    g_failure = c.error;
    const mode_t saved = umask(c.mask);
    const Status status = TryReplacing(files(), Path(c.name));
    umask(saved);
    g_failure = 0;
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.system_error, c.code == IoStatus::kOk ? 0 : c.error);
    EXPECT_THAT(Names(), ElementsAre("HED"));
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
  }
  EXPECT_EQ(Get("HED"), "old");
}

std::map<Call, int> g_calls_made;

bool CountCalls(Call call) {
  ++g_calls_made[call];
  return false;
}

// A temporary already of the owner and mode it must have is not changed
// again; one that is not gets both, and ends as the file it replaces was.
TEST_F(KeptAttributesCallsTest, OwnerAndModeAreSetOnlyWhereTheyDiffer) {
  struct Case {
    const char* what;
    mode_t mask;
    std::optional<mode_t> existing;  // or a new file
    bool foreign;                    // owned by another user
    int fchmods;
    int fchowns;
    mode_t mode;
  };
  std::vector<Case> cases = {
      // Made with the mode it is to have, wherever the mask allows.
      {"new, mask 077", 077, std::nullopt, false, 0, 0, 0600},
      {"new, mask 022", 022, std::nullopt, false, 0, 0, 0644},
      {"new, mask 0277", 0277, std::nullopt, false, 1, 0, 0600},
      {"own 0600", 022, 0600, false, 0, 0, 0600},
      {"own 0644", 022, 0644, false, 0, 0, 0644},
      {"own 0755", 022, 0755, false, 0, 0, 0755},
      // Nobody else's write bit before the owner is set.
      {"own 0664", 022, 0664, false, 1, 0, 0664},
      {"own 0646", 0, 0646, false, 1, 0, 0646},
  };
  if (geteuid() == 0) {
    cases.push_back({"another's 0600", 022, 0600, true, 1, 1, 0600});
  }
  ActiveSystemCalls() = HookedCalls<CountCalls>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(Path("F").c_str());
    if (c.existing) {
      Put("F", "old");
      ASSERT_EQ(chmod(Path("F").c_str(), *c.existing), 0);
      if (c.foreign) {
        ASSERT_EQ(chown(Path("F").c_str(), kNobody, kNobody), 0);
      }
    }
    g_calls_made.clear();
    const mode_t saved = umask(c.mask);
    const Status status = WriteWhole(Path("F"), "new");
    umask(saved);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(g_calls_made[Call::kFchmod], c.fchmods);
    EXPECT_EQ(g_calls_made[Call::kFchown], c.fchowns);
    EXPECT_EQ(ModeOf("F") & 07777, c.mode);
    struct stat written {};
    ASSERT_EQ(stat(Path("F").c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, c.foreign ? kNobody : geteuid());
    EXPECT_EQ(Get("F"), "new");
  }
}

}  // namespace
}  // namespace dirhead::posix
