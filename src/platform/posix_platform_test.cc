#include "platform/posix_platform.h"
#include "platform/posix_system_calls.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dirhead-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override {
    std::system(
        ("chmod -R u+w '" + folder_ + "'; rm -rf '" + folder_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return folder_ + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  mode_t ModeOf(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(lstat(Path(name).c_str(), &status), 0);
    return status.st_mode;
  }

  // The names in the folder (the test's own unless told), so that tests
  // can see no temporary is left.
  std::vector<std::string> Names(const std::string& folder = "") const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? folder_.c_str() : folder.c_str());
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  IoStatus WriteWhole(const std::string& path, const std::string& bytes) {
    FileId id = 0;
    const IoStatus opened =
        files_.OpenForWriting(path, Durability::kDurable, &id);
    if (opened != IoStatus::kOk) {
      return opened;
    }
    const IoStatus written = files_.Write(id, bytes);
    if (written != IoStatus::kOk) {
      files_.Abandon(id);
      return written;
    }
    return files_.Close(id);
  }

  std::string folder_;
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, ReplacesWholeAndKeepsTheMode) {
  Put("HED", std::string(2000, 'o'));
  chmod(Path("HED").c_str(), 0640);
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kDurable, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "new"), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), std::string(2000, 'o'));  // old until Close
  EXPECT_EQ(Names().size(), 2U);                  // target and temporary
  ASSERT_EQ(files_.Close(id), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(ModeOf("HED") & 07777, 0640U);
  EXPECT_THAT(Names(), ::testing::ElementsAre("HED"));
}

TEST_F(PosixFileSystemTest, NewFileGetsTheUsualModeAndStaysWritable) {
  // Whatever the mask, the owner may read and write what the tool
  // created, so the next run can replace it.
  const std::pair<mode_t, mode_t> cases[] = {
      {022, 0644}, {0222, 0644}, {077, 0600}, {0777, 0600}, {0, 0666}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    const std::string name = "NEW" + std::to_string(mask);
    const mode_t previous = umask(mask);
    EXPECT_EQ(WriteWhole(Path(name), "one"), IoStatus::kOk);
    EXPECT_EQ(WriteWhole(Path(name), "two"), IoStatus::kOk);
    umask(previous);
    EXPECT_EQ(ModeOf(name) & 07777, mode);
    EXPECT_EQ(Get(name), "two");
  }
}

TEST_F(PosixFileSystemTest, TheLongestNamesFitTheirTemporary) {
  for (const std::size_t length : {255U, 240U, 239U, 1U}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_EQ(WriteWhole(Path(name), "new"), IoStatus::kOk);
    EXPECT_EQ(Get(name), "new");
    EXPECT_THAT(Names(), ::testing::ElementsAre(name));
    ASSERT_EQ(unlink(Path(name).c_str()), 0);
  }
}

// A short name at the end of a long path: the temporary's path fits
// wherever the target's does, down to borrowing none of the name; only
// where even that is too long is the name refused, and nothing made.
TEST_F(PosixFileSystemTest, TheLongestPathsFitTheirTemporary) {
  struct Case {
    char filler;  // each case in a folder tree of its own
    std::size_t folder_length;
    std::string name;
    IoStatus status;
  };
  const Case cases[] = {
      {'a', 4076, "DIR1.HED", IoStatus::kOk},  // 3 bytes of the name borrowed
      {'b', 4079, "DIR1.HED", IoStatus::kOk},  // none borrowed
      {'c', 4079, std::string(16, 'n'), IoStatus::kOk},   // 4,095 bytes
      {'d', 3900, std::string(195, 'n'), IoStatus::kOk},  // a long name cut
      {'e', 4080, "DIR1.HED", IoStatus::kBadName},        // no room at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filler);
    // Names of 150 bytes, then one that makes up the length.
    std::string folder = folder_;
    while (folder.size() < c.folder_length) {
      const std::size_t left = c.folder_length - folder.size();
      folder += std::string(left > 201 ? 150 : left - 1, c.filler) + "/";
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(folder.size(), c.folder_length);
    const std::string target = folder + c.name;
    ASSERT_LE(target.size(), 4095U);
    EXPECT_EQ(WriteWhole(target, "new"), c.status);
    EXPECT_EQ(Names(folder), c.status == IoStatus::kOk
                                 ? std::vector<std::string>{c.name}
                                 : std::vector<std::string>{});
  }
}

TEST_F(PosixFileSystemTest, AbandonLeavesTheOldContentAndNoTemporary) {
  Put("HED", "old");
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kScratch, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "partial"), IoStatus::kOk);
  files_.Abandon(id);
  EXPECT_EQ(Get("HED"), "old");
  EXPECT_THAT(Names(), ::testing::ElementsAre("HED"));
}

TEST_F(PosixFileSystemTest, RefusedOpensCreateNothing) {
  Put("READONLY", "kept");
  chmod(Path("READONLY").c_str(), 0444);
  mkdir(Path("FOLDER").c_str(), 0755);
  struct Case {
    std::string path;
    IoStatus status;
  };
  const Case cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied},  // also for root
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("MISSING/HED"), IoStatus::kPathNotFound},
      {Path("READONLY/HED"), IoStatus::kPathNotFound},
      {Path("BAD\x01NAME"), IoStatus::kBadName},
      {Path("BAD*NAME"), IoStatus::kBadName},
      {Path("BAD?NAME"), IoStatus::kBadName},
      {Path("BAD\x7FNAME"), IoStatus::kBadName},
      {Path(std::string(300, 'n')), IoStatus::kBadName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForWriting(c.path, Durability::kDurable, &id),
              c.status);
  }
  EXPECT_EQ(Get("READONLY"), "kept");
  EXPECT_THAT(Names(), ::testing::ElementsAre("FOLDER", "READONLY"));
}

TEST_F(PosixFileSystemTest, ReadingFailures) {
  mkdir(Path("FOLDER").c_str(), 0755);
  const std::pair<std::string, IoStatus> cases[] = {
      {Path("MISSING"), IoStatus::kFileNotFound},
      {Path("NOFOLDER/MISSING"), IoStatus::kPathNotFound},
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("BAD*NAME"), IoStatus::kBadName},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForReading(path, &id), status);
  }
}

TEST_F(PosixFileSystemTest, ReadsInBlocksAndBackslashesAreSeparators) {
  mkdir(Path("AREA").c_str(), 0755);
  Put("AREA/DIR1", std::string(700, 'x'));
  std::string windows_path = Path("AREA\\DIR1");
  FileId id = 0;
  ASSERT_EQ(files_.OpenForReading(windows_path, &id), IoStatus::kOk);
  char buffer[512];
  std::size_t count = 0;
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 512U);
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 188U);
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(files_.Close(id), IoStatus::kOk);
}

// What the diagnosis of a failed run may look at: it agrees with what
// OpenForWriting refuses, and backslashes separate names here too.
TEST_F(PosixFileSystemTest, InspectAndFolderNames) {
  mkdir(Path("AREA").c_str(), 0755);
  Put("AREA/DIR1", "listing");
  Put("AREA/DIR1.HED", "header");
  chmod(Path("AREA/DIR1.HED").c_str(), 0444);
  struct Case {
    std::string path;
    bool exists;
    bool folder;
    bool writable;
  };
  const Case cases[] = {
      {Path("AREA\\DIR1"), true, false, true},
      {Path("AREA/DIR1.HED"), true, false, false},  // even for root
      {Path("AREA\\"), true, true, true},
      {Path("AREA/DIR2"), false, false, false},
      {Path("AREA/DIR1/DIR2"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathFacts facts = files_.Inspect(c.path);
    EXPECT_EQ(facts.exists, c.exists);
    EXPECT_EQ(facts.folder, c.folder);
    EXPECT_EQ(facts.writable, c.writable);
  }
  EXPECT_EQ(WriteWhole(Path("AREA/DIR1.HED"), "new"), IoStatus::kAccessDenied);
  EXPECT_TRUE(files_.Inspect("").folder);  // the current folder

  std::vector<std::string> names = files_.FolderNames(Path("AREA\\"));
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("DIR1", "DIR1.HED"));
  EXPECT_THAT(files_.FolderNames(Path("NOWHERE")), ::testing::IsEmpty());
}

// Links are followed as the opens follow them: a refused one is described
// itself, with its owner, and what is not a regular file says what it is.
TEST_F(PosixFileSystemTest, InspectTellsLinksAndSpecialFiles) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0666), 0);
  Put("READONLY", "x");
  chmod(Path("READONLY").c_str(), 0444);
  ASSERT_EQ(symlink(Path("FIFO").c_str(), Path("TO_FIFO").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Path("TO_DEVICE").c_str()), 0);
  ASSERT_EQ(symlink(Path("READONLY").c_str(), Path("PLANTED").c_str()), 0);
  struct Case {
    std::string name;
    SpecialKind special;
    bool read_only;
  };
  const Case cases[] = {
      {"FIFO", SpecialKind::kFifo, false},
      {"TO_FIFO", SpecialKind::kFifo, false},  // this user's link, followed
      {"TO_DEVICE", SpecialKind::kCharacterDevice, false},
      {"PLANTED", SpecialKind::kNone, true},  // followed while this user's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathFacts facts = files_.Inspect(Path(c.name));
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.folder);
    EXPECT_EQ(facts.special, c.special);
    EXPECT_EQ(facts.read_only, c.read_only);
    EXPECT_EQ(facts.unfollowed_link_owner, "");
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(lchown(Path("PLANTED").c_str(), kNobody, kNobody), 0);
  const passwd* nobody = getpwuid(kNobody);
  const PathFacts planted = files_.Inspect(Path("PLANTED"));
  EXPECT_TRUE(planted.exists);
  EXPECT_FALSE(planted.read_only);  // the file behind it is not looked at
  EXPECT_FALSE(planted.writable);
  EXPECT_EQ(planted.unfollowed_link_owner,
            nobody != nullptr ? nobody->pw_name : "65534");
}

TEST_F(PosixFileSystemTest, SymbolicLinkStaysALink) {
  mkdir(Path("REAL").c_str(), 0755);
  Put("REAL/TARGET", "old");
  ASSERT_EQ(symlink("REAL/TARGET", Path("LINK").c_str()), 0);
  EXPECT_EQ(WriteWhole(Path("LINK"), "new"), IoStatus::kOk);
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK")));
  EXPECT_EQ(Get("REAL/TARGET"), "new");
  EXPECT_THAT(Names(), ::testing::ElementsAre("LINK", "REAL"));
}

// None of these may hang the run, and none is read or written: a FIFO
// would wait for a writer or reader, /dev/zero never ends, a block device
// is a disk.
TEST_F(PosixFileSystemTest, OnlyRegularFilesAreReadAndNoSpecialFileWaits) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0666), 0);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("SOCKET");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address),
            0);
  std::vector<std::string> refused = {Path("FIFO"), socket_path};
  // A device number no disk has, in case the refusal ever failed.
  if (mknod(Path("BLOCK").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0) {
    refused.push_back(Path("BLOCK"));
  }
  const std::vector<std::string> before = Names();
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForReading(path, &id), IoStatus::kAccessDenied);
    EXPECT_EQ(files_.OpenForWriting(path, Durability::kDurable, &id),
              IoStatus::kAccessDenied);
  }
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForReading(device, &id), IoStatus::kAccessDenied);
  }
  EXPECT_EQ(Names(), before);
  close(listening);
}

// Only links of this user or of root are followed, so that a link planted
// in a folder others may write cannot point the tool at a file of their
// choosing.
TEST_F(PosixFileSystemTest, LinksOfOtherUsersAreNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  constexpr uid_t kNobody = 65534;
  Put("SECRET", "root's own");
  chmod(Path("SECRET").c_str(), 0600);
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("PLANTED").c_str()), 0);
  ASSERT_EQ(symlink(Path("NEW").c_str(), Path("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("ROOTS").c_str()), 0);
  ASSERT_EQ(lchown(Path("PLANTED").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(lchown(Path("DANGLING").c_str(), kNobody, kNobody), 0);
  for (const char* name : {"PLANTED", "DANGLING"}) {
    SCOPED_TRACE(name);
    FileId id = 0;
    EXPECT_EQ(WriteWhole(Path(name), "planted"), IoStatus::kAccessDenied);
    EXPECT_EQ(files_.OpenForReading(Path(name), &id), IoStatus::kAccessDenied);
  }
  EXPECT_EQ(Get("SECRET"), "root's own");
  EXPECT_THAT(Names(),
              ::testing::ElementsAre("DANGLING", "PLANTED", "ROOTS", "SECRET"));
  // Root's own link is followed as before.
  EXPECT_EQ(WriteWhole(Path("ROOTS"), "new"), IoStatus::kOk);
  EXPECT_EQ(Get("SECRET"), "new");
}

SystemCalls g_real_calls{};
bool g_interrupt = false;
bool g_not_ready = false;
int g_interruptions = 0;

// Every call that can be interrupted fails with EINTR every other time,
// and every write also finds its descriptor not ready once: the files come
// out as if nothing had happened.
class InterruptedCallsTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    PosixFileSystemTest::SetUp();
    g_real_calls = ActiveSystemCalls();
    ActiveSystemCalls() = {
        [](const char* path, int flags, mode_t mode) {
          return Interrupt() ? -1 : g_real_calls.open(path, flags, mode);
        },
        [](int descriptor, void* buffer, std::size_t capacity) -> ssize_t {
          return Interrupt() ? -1
                             : g_real_calls.read(descriptor, buffer, capacity);
        },
        [](int descriptor, const void* bytes, std::size_t count) -> ssize_t {
          if (Interrupt()) {
            return -1;
          }
          if (g_not_ready = !g_not_ready; g_not_ready) {
            errno = EAGAIN;
            return -1;
          }
          return g_real_calls.write(descriptor, bytes, count);
        },
        [](int descriptor) {
          return Interrupt() ? -1 : g_real_calls.fsync(descriptor);
        },
        [](const char* from, const char* to) {
          return Interrupt() ? -1 : g_real_calls.rename(from, to);
        },
        [](char* pattern, int flags) {
          return Interrupt() ? -1 : g_real_calls.mkostemp(pattern, flags);
        },
        [](int descriptor, mode_t mode) {
          return Interrupt() ? -1 : g_real_calls.fchmod(descriptor, mode);
        },
        [](int descriptor, int operation) {
          return Interrupt() ? -1 : g_real_calls.flock(descriptor, operation);
        },
    };
  }
  void TearDown() override {
    ActiveSystemCalls() = g_real_calls;
    PosixFileSystemTest::TearDown();
  }

  static bool Interrupt() {
    g_interrupt = !g_interrupt;
    if (g_interrupt) {
      ++g_interruptions;
      errno = EINTR;
    }
    return g_interrupt;
  }
};

TEST_F(InterruptedCallsTest, AreRepeated) {
  Put("HED", "old");
  EXPECT_EQ(WriteWhole(Path("HED"), "new header"), IoStatus::kOk);
  EXPECT_EQ(WriteWhole(Path("NEW"), "new file"), IoStatus::kOk);
  FileId id = 0;
  ASSERT_EQ(files_.OpenForReading(Path("HED"), &id), IoStatus::kOk);
  char buffer[64];
  std::size_t count = 0;
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(std::string(buffer, count), "new header");
  EXPECT_EQ(files_.Close(id), IoStatus::kOk);
  EXPECT_EQ(Get("NEW"), "new file");
  EXPECT_THAT(Names(), ::testing::ElementsAre("HED", "NEW"));
  EXPECT_GE(g_interruptions, 10);
}

TEST_F(PosixFileSystemTest, OneLockOnTheWorkingFolderAtATime) {
  std::array<char, 4096> previous{};
  ASSERT_NE(getcwd(previous.data(), previous.size()), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  auto first = std::make_unique<PosixFileSystem>();
  PosixFileSystem second;
  EXPECT_EQ(first->LockWorkingFolder(), IoStatus::kOk);
  EXPECT_EQ(first->LockWorkingFolder(), IoStatus::kOk);  // already held
  EXPECT_EQ(second.LockWorkingFolder(), IoStatus::kLocked);
  first.reset();  // its lock goes with it
  EXPECT_EQ(second.LockWorkingFolder(), IoStatus::kOk);
  ASSERT_EQ(chdir(previous.data()), 0);
}

int g_lock_error = 0;

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  return count;
}

// Only a lock that is held keeps a run out; a file system that cannot
// lock at all is run on unlocked, as before there was a lock.
TEST_F(PosixFileSystemTest, AFileSystemThatCannotLockIsRunUnlocked) {
  const std::pair<int, IoStatus> cases[] = {
      {ENOLCK, IoStatus::kOk},  // NFS with its lock service down
      {EOPNOTSUPP, IoStatus::kOk},
      {EINVAL, IoStatus::kOk},
      {EWOULDBLOCK, IoStatus::kLocked},
  };
  const SystemCalls real_calls = ActiveSystemCalls();
  ActiveSystemCalls().flock = [](int /*descriptor*/, int /*operation*/) {
    errno = g_lock_error;
    return -1;
  };
  const std::size_t descriptors_before = OpenDescriptorCount();
  for (const auto& [error, status] : cases) {
    SCOPED_TRACE(error);
    g_lock_error = error;
    PosixFileSystem files;
    EXPECT_EQ(files.LockWorkingFolder(), status);
  }
  ActiveSystemCalls() = real_calls;
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

// Every extended attribute of a file, ACLs among them, byte for byte.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  names.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.c_str() + start);
    start += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t got =
        getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    attributes[name] = value;
  }
  return attributes;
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

TEST_F(PosixFileSystemTest, ReplacementKeepsOwnerGroupAndExtendedAttributes) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  Put("HED", "old");
  const std::string path = Path("HED");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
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

  ASSERT_EQ(WriteWhole(path, "new"), IoStatus::kOk);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(after.st_uid, 65534U);
  EXPECT_EQ(after.st_gid, 65534U);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(AttributesOf(path), attributes);
}

// Another user cannot give the file back to its owner, but keeps its group
// where they belong to it.
TEST_F(PosixFileSystemTest, AnotherUserKeepsTheGroupTheyBelongTo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  constexpr uid_t kUser = 65534;
  constexpr gid_t kShared = 4242;  // the user's second group
  Put("HED", "old");
  const std::string path = Path("HED");
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  ASSERT_EQ(chown(path.c_str(), 12345, kShared), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {kShared};
    if (setgroups(1, groups) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
        setresuid(kUser, kUser, kUser) != 0) {
      _exit(2);
    }
    _exit(WriteWhole(path, "new") == IoStatus::kOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(after.st_uid, kUser);  // cannot be kept
  EXPECT_EQ(after.st_gid, kShared);
  EXPECT_EQ(after.st_mode & 07777, 0664U);
}

TEST_F(PosixFileSystemTest, DeviceIsWrittenInPlace) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  EXPECT_EQ(WriteWhole("/dev/full", "x"), IoStatus::kDeviceError);
  EXPECT_EQ(WriteWhole("/dev/null", "x"), IoStatus::kOk);
}

// A signal the tool was started with ignored (as nohup does) stays
// ignored; one with its default action gets the cleanup handler.
TEST(PosixProcessTest, InheritedIgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction saved_hangup {};
  struct sigaction saved_terminate {};
  sigaction(SIGHUP, &ignore, &saved_hangup);
  sigaction(SIGTERM, &fallback, &saved_terminate);
  {
    const PosixFileSystem files;
    struct sigaction hangup {};
    struct sigaction terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);
    EXPECT_NE(terminate.sa_handler, SIG_DFL);
    EXPECT_NE(terminate.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &saved_hangup, nullptr);
  sigaction(SIGTERM, &saved_terminate, nullptr);
}

}  // namespace
}  // namespace dirhead
