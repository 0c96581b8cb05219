#include "platform/posix/console.h"
#include "platform/posix/file_system.h"
#include "platform/posix/processors.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"
#include "testing/file_system_contract.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return names;
  }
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

// The last name of a path.
std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// `name` and a number, built by appending: g++ 12 at -O3 warns falsely of
// overlapping copies where a one-letter literal is put before a number.
std::string Numbered(std::string name, std::size_t number) {
  name += std::to_string(number);
  return name;
}

std::size_t OpenDescriptorCount() {
  return SortedNames("/proc/self/fd").size();
}

bool UndoingSignalsHeld() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 || sigismember(&mask, SIGTERM) == 1 ||
         sigismember(&mask, SIGHUP) == 1;
}

// A scratch folder of its own under the test's temporary folder, and a
// PosixFileSystem; the folder goes with everything in it.
class PosixArea : public FileSystemUnderTest {
 public:
  PosixArea() {
    std::string pattern = ::testing::TempDir() + "dirhead-posix-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no scratch folder: " << std::strerror(errno);
    }
    folder_ = pattern + "/";
  }
  ~PosixArea() override {
    (void)std::system(
        ("chmod -R u+w '" + folder_ + "' 2>/dev/null; rm -rf '" + folder_ + "'")
            .c_str());
  }
  PosixArea(const PosixArea&) = delete;
  PosixArea& operator=(const PosixArea&) = delete;

  FileSystem& files() override { return files_; }
  PosixFileSystem& posix() { return files_; }
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) override { return folder_ + name; }
  void Put(const std::string& name, const std::string& bytes) override {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(const std::string& name) override {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void MakeFolder(const std::string& name) override {
    EXPECT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
  }
  void MakeReadOnly(const std::string& name) override {
    struct stat status {};
    ASSERT_EQ(stat(Path(name).c_str(), &status), 0) << name;
    ASSERT_EQ(chmod(Path(name).c_str(), status.st_mode & 07555), 0) << name;
  }
  std::vector<std::string> Names(const std::string& folder) override {
    return SortedNames(folder_ + folder);
  }

 private:
  std::string folder_;
  PosixFileSystem files_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContractTest, PosixArea);

namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystem& files() { return area_.posix(); }
  const std::string& folder() const { return area_.folder(); }
  std::string Path(const std::string& name) { return area_.Path(name); }
  void Put(const std::string& name, const std::string& bytes) {
    area_.Put(name, bytes);
  }
  std::string Get(const std::string& name) {
    return area_.Get(name).value_or("(no file)");
  }
  // The names in a folder of the area (the area itself for ""), so that
  // tests can see no temporary is left.
  std::vector<std::string> Names(const std::string& folder = "") {
    return area_.Names(folder);
  }
  mode_t ModeOf(const std::string& name) {
    struct stat status {};
    EXPECT_EQ(lstat(Path(name).c_str(), &status), 0) << name;
    return status.st_mode;
  }

  Status WriteWhole(const std::string& path, const std::string& bytes,
                    Durability durability = Durability::kDurable) {
    std::unique_ptr<Replacement> file;
    if (Status status = files().Replace(path, durability, &file);
        !status.ok()) {
      return status;
    }
    if (Status status = file->Append(bytes); !status.ok()) {
      return status;
    }
    return file->Commit();
  }

  PosixArea area_;
};

// What a call came to, as far as a test of its refusals looks.
struct Outcome {
  IoStatus code = IoStatus::kOk;
  Refusal refusal = Refusal::kNone;
  int system_error = 0;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "{code " << static_cast<int>(outcome.code) << ", refusal "
             << static_cast<int>(outcome.refusal) << ", errno "
             << outcome.system_error << "}";
}

Outcome OutcomeOf(const Status& status) {
  return {status.code, status.refusal, status.system_error};
}

constexpr Outcome kFine = {};

Outcome Refused(Refusal refusal, int system_error = 0) {
  return {IoStatus::kAccessDenied, refusal, system_error};
}

// Opens `path` for reading and releases it again.
Status TryReading(FileSystem& files, const std::string& path) {
  std::unique_ptr<Reader> reader;
  Status status = files.OpenForReading(path, &reader);
  EXPECT_EQ(status.ok(), reader != nullptr) << path;
  return status;
}

// Starts replacing `path` and drops the replacement again.
Status TryReplacing(FileSystem& files, const std::string& path) {
  std::unique_ptr<Replacement> file;
  Status status = files.Replace(path, Durability::kDurable, &file);
  EXPECT_EQ(status.ok(), file != nullptr) << path;
  return status;
}

// Opens `path` as the scratch file and closes it again.
Status TryScratch(FileSystem& files, const std::string& path) {
  std::unique_ptr<ScratchFile> scratch;
  Status status = files.OpenScratch(path, &scratch);
  EXPECT_EQ(status.ok(), scratch != nullptr) << path;
  return status;
}

// Field 22 of /proc/self/stat, read apart from the platform's own reading.
unsigned long long StartTimeOfThisProcess() {
  std::ifstream in("/proc/self/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number < 22; ++number) {
    fields >> field;
  }
  unsigned long long start = 0;
  fields >> start;
  return start;
}

TEST_F(PosixFileSystemTest, ReplacesThroughATemporaryBesideTheTarget) {
  Put("HED", "old");
  ASSERT_EQ(chmod(Path("HED").c_str(), 0640), 0);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // While it is written, the temporary is there and the stopping signals'
  // handler knows it.
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2U);
  EXPECT_THAT(names[0], ::testing::MatchesRegex(
                            "\\.HED\\.dirhead-" + std::to_string(getpid()) +
                            "-" + std::to_string(StartTimeOfThisProcess()) +
                            "-[A-Za-z0-9]{6}"));
  EXPECT_THAT(PendingTemporaries(), ElementsAre(Path(names[0])));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(ModeOf("HED") & 07777, 0640U);
  EXPECT_THAT(Names(), ElementsAre("HED"));
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  // Committed means done: nothing more goes in.
  EXPECT_EQ(OutcomeOf(file->Append("more")),
            (Outcome{IoStatus::kOther, Refusal::kNone, EBADF}));
  EXPECT_EQ(Get("HED"), "new");

  // Dropped uncommitted, the handler forgets it too.
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kScratch, &file).ok());
  EXPECT_EQ(PendingTemporaries().size(), 1U);
  file.reset();
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  EXPECT_THAT(Names(), ElementsAre("HED"));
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
    EXPECT_TRUE(WriteWhole(Path(name), "one").ok());
    EXPECT_TRUE(WriteWhole(Path(name), "two").ok());
    umask(previous);
    EXPECT_EQ(ModeOf(name) & 07777, mode);
    EXPECT_EQ(Get(name), "two");
  }
}

TEST_F(PosixFileSystemTest, TheLongestNamesFitTheirTemporary) {
  for (const std::size_t length : {255U, 240U, 239U, 1U}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_TRUE(WriteWhole(Path(name), "new").ok());
    EXPECT_EQ(Get(name), "new");
    EXPECT_THAT(Names(), ElementsAre(name));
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
    IoStatus code;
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
    std::string path = folder();
    while (path.size() < c.folder_length) {
      const std::size_t left = c.folder_length - path.size();
      path += std::string(left > 201 ? 150 : left - 1, c.filler) + "/";
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    ASSERT_EQ(path.size(), c.folder_length);
    const std::string target = path + c.name;
    ASSERT_LE(target.size(), 4095U);
    const Status status = WriteWhole(target, "new");
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.system_error, 0);  // the platform's own judgement
    EXPECT_EQ(status.path, status.ok() ? "" : target);
    EXPECT_EQ(SortedNames(path), c.code == IoStatus::kOk
                                     ? std::vector<std::string>{c.name}
                                     : std::vector<std::string>{});
  }
}

// Every refusal says what the call found, with the errno that decided it
// (none where the platform decided by itself), and makes nothing; none of
// them waits: a FIFO would wait for a writer or reader, /dev/zero never
// ends, a block device is a disk.
TEST_F(PosixFileSystemTest, RefusalsSayWhatTheyFound) {
  area_.MakeFolder("FOLDER");
  Put("READONLY", "kept");
  ASSERT_EQ(chmod(Path("READONLY").c_str(), 0444), 0);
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
  ASSERT_EQ(symlink(Path("FIFO").c_str(), Path("TO_FIFO").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Path("TO_DEVICE").c_str()), 0);
  ASSERT_EQ(symlink("READONLY", Path("TO_READONLY").c_str()), 0);

  struct Case {
    std::string path;
    Outcome reading;
    std::optional<Outcome> writing;  // nothing: not tried
  };
  std::vector<Case> cases = {
      {Path("FOLDER"), Refused(Refusal::kFolder), Refused(Refusal::kFolder)},
      {Path("READONLY"), kFine, Refused(Refusal::kReadOnly)},  // root too
      {Path("TO_READONLY"), kFine, Refused(Refusal::kReadOnly)},
      {Path("FIFO"), Refused(Refusal::kFifo), Refused(Refusal::kFifo)},
      {Path("TO_FIFO"), Refused(Refusal::kFifo), Refused(Refusal::kFifo)},
      {socket_path, Refused(Refusal::kSocket), Refused(Refusal::kSocket)},
      // Written in place, never read.
      {"/dev/null", Refused(Refusal::kCharacterDevice), kFine},
      {"/dev/zero", Refused(Refusal::kCharacterDevice), kFine},
      {Path("TO_DEVICE"), Refused(Refusal::kCharacterDevice), kFine},
      {Path("MISSING"), {IoStatus::kFileNotFound, Refusal::kNone, ENOENT}, {}},
      {Path("MISSING/HED"),
       {IoStatus::kPathNotFound, Refusal::kNone, ENOENT},
       Outcome{IoStatus::kPathNotFound, Refusal::kNone, ENOENT}},
      {Path("READONLY/HED"),
       {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR},
       Outcome{IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
      {Path(std::string(300, 'n')),
       {IoStatus::kBadName, Refusal::kNone, ENAMETOOLONG},
       Outcome{IoStatus::kBadName, Refusal::kNone, ENAMETOOLONG}},
  };
  for (const char* name :
       {"BAD\x01NAME", "BAD*NAME", "BAD?NAME", "BAD\x7FNAME", "BAD\\\x1F"}) {
    cases.push_back(
        {Path(name), {IoStatus::kBadName}, Outcome{IoStatus::kBadName}});
  }
  // A device number no disk has, in case the refusal ever failed.
  if (mknod(Path("BLOCK").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0) {
    cases.push_back({Path("BLOCK"), Refused(Refusal::kBlockDevice),
                     Refused(Refusal::kBlockDevice)});
  }
  const std::vector<std::string> before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Status reading = TryReading(files(), c.path);
    EXPECT_EQ(OutcomeOf(reading), c.reading);
    EXPECT_EQ(reading.path, reading.ok() ? "" : c.path);
    if (c.writing) {
      const Status writing = TryReplacing(files(), c.path);
      EXPECT_EQ(OutcomeOf(writing), *c.writing);
      EXPECT_EQ(writing.path, writing.ok() ? "" : c.path);
    }
  }
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Get("READONLY"), "kept");
  close(listening);
}

// The statuses that `calls` come to when a user without privilege makes
// them: this one, or when the test runs as root, nobody, in a child
// process.
std::vector<Outcome> AsUnprivilegedUser(
    const std::function<std::vector<Outcome>()>& calls) {
  if (geteuid() != 0) {
    return calls();
  }
  int results[2];
  if (pipe(results) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    for (const Outcome& outcome : calls()) {
      (void)write(results[1], &outcome, sizeof outcome);
    }
    _exit(0);
  }
  close(results[1]);
  std::vector<Outcome> outcomes;
  Outcome outcome;
  while (read(results[0], &outcome, sizeof outcome) ==
         static_cast<ssize_t>(sizeof outcome)) {
    outcomes.push_back(outcome);
  }
  close(results[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return outcomes;
}

// What this user may not do, each refused for what it is, with the errno
// behind it.
TEST_F(PosixFileSystemTest, WhatThisUserMayNotDo) {
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);  // nobody may look in
  // The owner may not read or write it, though the group may.
  Put("GROUPS_ONLY", "kept");
  ASSERT_EQ(chmod(Path("GROUPS_ONLY").c_str(), 0060), 0);
  area_.MakeFolder("LOCKED");
  Put("LOCKED/OPEN", "kept");
  ASSERT_EQ(chmod(Path("LOCKED/OPEN").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("LOCKED").c_str(), 0555), 0);
  // A character device only root may open.
  const bool device =
      mknod(Path("DEVICE").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const std::vector<Outcome> outcomes = AsUnprivilegedUser([&] {
    std::vector<Outcome> got = {
        OutcomeOf(TryReading(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryReplacing(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryReplacing(files(), Path("LOCKED/NEW"))),
        OutcomeOf(TryReplacing(files(), Path("LOCKED/OPEN"))),
        OutcomeOf(TryReading(files(), Path("LOCKED/OPEN"))),
        OutcomeOf(files().ProbeReplace(Path("GROUPS_ONLY"))),
        OutcomeOf(files().ProbeReplace(Path("LOCKED/NEW"))),
        OutcomeOf(files().ProbeReplace(Path("LOCKED/OPEN"))),
        OutcomeOf(TryScratch(files(), Path("GROUPS_ONLY"))),
        OutcomeOf(TryScratch(files(), Path("LOCKED/NEW"))),
        OutcomeOf(TryScratch(files(), Path("LOCKED/OPEN"))),
    };
    if (device) {
      got.push_back(OutcomeOf(TryReplacing(files(), Path("DEVICE"))));
      got.push_back(OutcomeOf(files().ProbeReplace(Path("DEVICE"))));
      got.push_back(OutcomeOf(TryScratch(files(), Path("DEVICE"))));
    }
    return got;
  });
  std::vector<Outcome> expected = {
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),  // the file would do
      kFine,
      // Probes answer as the replacements did.
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      // Rewritten in place, a file needs no room beside it.
      Refused(Refusal::kNotPermitted, EACCES),
      Refused(Refusal::kFolderTakesNoFile, EACCES),
      kFine,
  };
  if (device) {
    for (int call = 0; call < 3; ++call) {
      expected.push_back(Refused(Refusal::kNotPermitted, EACCES));
    }
  }
  EXPECT_EQ(outcomes, expected);
  EXPECT_THAT(Names("LOCKED"), ElementsAre("OPEN"));
  EXPECT_EQ(Get("LOCKED/OPEN"), "kept");
}

// Root may write any file with a write bit, except one the file system
// holds fixed.
TEST_F(PosixFileSystemTest, AnImmutableFileIsNotPermitted) {
  Put("FIXED", "kept");
  const int descriptor = open(Path("FIXED").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  int flags = 0;
  bool fixed = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (fixed) {
    flags |= FS_IMMUTABLE_FL;
    fixed = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!fixed) {
    close(descriptor);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  const Status status = TryReplacing(files(), Path("FIXED"));
  const PathFacts facts = files().Inspect(Path("FIXED"));
  flags &= ~FS_IMMUTABLE_FL;
  EXPECT_EQ(ioctl(descriptor, FS_IOC_SETFLAGS, &flags), 0);
  close(descriptor);
  EXPECT_EQ(OutcomeOf(status), Refused(Refusal::kNotPermitted, EPERM));
  EXPECT_TRUE(facts.exists);
  EXPECT_FALSE(facts.writable);
  EXPECT_THAT(Names(), ElementsAre("FIXED"));
}

// Backslashes separate names in every call, and a status keeps the path
// as it was given.
TEST_F(PosixFileSystemTest, BackslashesAreSeparators) {
  area_.MakeFolder("AREA");
  Put("AREA/DIR1", std::string(700, 'x'));
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("AREA\\DIR1"), &reader).ok());
  char buffer[1024];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 700U);
  ASSERT_TRUE(reader->Close().ok());

  EXPECT_TRUE(WriteWhole(Path("AREA\\DIR1.HED"), "header").ok());
  EXPECT_EQ(Get("AREA/DIR1.HED"), "header");
  EXPECT_EQ(files().KindOf(Path("AREA\\DIR1")), PathKind::kFile);
  EXPECT_TRUE(files().Inspect(Path("AREA\\")).folder);
  std::vector<std::string> names = files().FolderNames(Path("AREA\\"));
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("DIR1", "DIR1.HED"));

  const Status missing = TryReading(files(), Path("AREA\\DIR2"));
  EXPECT_EQ(missing.code, IoStatus::kFileNotFound);
  EXPECT_EQ(missing.path, Path("AREA\\DIR2"));
}

// A reader closes its file when dropped, whether Close came first or not.
TEST_F(PosixFileSystemTest, ADroppedReaderClosesItsFile) {
  Put("F", "bytes");
  // The folder, once walked, stays open for the file system's life.
  (void)files().KindOf(Path("F"));
  const std::size_t before = OpenDescriptorCount();
  for (const bool close_first : {true, false}) {
    std::unique_ptr<Reader> reader;
    ASSERT_TRUE(files().OpenForReading(Path("F"), &reader).ok());
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    if (close_first) {
      EXPECT_TRUE(reader->Close().ok());
      EXPECT_EQ(OpenDescriptorCount(), before);
    }
    reader.reset();
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

// What the diagnosis of a failed run may look at agrees with what Replace
// refuses, links followed as the opens follow them.
TEST_F(PosixFileSystemTest, InspectSeesWhatTheOpensSee) {
  area_.MakeFolder("AREA");
  Put("AREA/DIR1.HED", "header");
  ASSERT_EQ(chmod(Path("AREA/DIR1.HED").c_str(), 0444), 0);
  ASSERT_EQ(symlink("AREA", Path("TO_AREA").c_str()), 0);
  ASSERT_EQ(symlink("AREA/DIR1.HED", Path("TO_HED").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0666), 0);
  struct Case {
    std::string name;
    bool exists;
    bool folder;
    bool writable;
  };
  const Case cases[] = {
      {"AREA/DIR1.HED", true, false, false},  // even for root
      {"TO_HED", true, false, false},
      {"TO_AREA", true, true, true},
      {"FIFO", true, false, true},
      {"AREA/DIR2", false, false, false},
      {"AREA/DIR1.HED/DIR2", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathFacts facts = files().Inspect(Path(c.name));
    EXPECT_EQ(facts.exists, c.exists);
    EXPECT_EQ(facts.folder, c.folder);
    EXPECT_EQ(facts.writable, c.writable);
  }
  EXPECT_TRUE(files().Inspect("").folder);  // the current folder
  EXPECT_EQ(files().KindOf(Path("TO_HED")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("FIFO")), PathKind::kOther);
  EXPECT_THAT(files().FolderNames(Path("NOWHERE")), IsEmpty());
}

// Only a file with one name, reached through no link, may be read ahead:
// a listing that is a second name of "COUNT", which is rewritten in place,
// or of a header, changes as the run writes.
TEST_F(PosixFileSystemTest, AFileWithASecondNameIsNoPlainFile) {
  area_.MakeFolder("AREA");
  Put("COUNT", "1 2");
  Put("AREA/DIR2", "listing");
  ASSERT_EQ(link(Path("COUNT").c_str(), Path("AREA/DIR1").c_str()), 0);
  ASSERT_EQ(symlink("DIR2", Path("AREA/DIR3").c_str()), 0);
  struct Case {
    const char* name;
    PathKind kind;
  };
  const Case cases[] = {
      {"AREA/DIR1", PathKind::kOther},  // COUNT's second name
      {"COUNT", PathKind::kOther},      // and COUNT itself
      {"AREA/DIR2", PathKind::kFile},
      {"AREA/DIR3", PathKind::kOther},  // a link
      {"AREA/DIR4", PathKind::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files().KindOf(Path(c.name)), c.kind);
  }
  ASSERT_EQ(unlink(Path("COUNT").c_str()), 0);
  EXPECT_EQ(files().KindOf(Path("AREA/DIR1")), PathKind::kFile);
}

// For what this user may not write, Inspect names who may by the bits:
// the owner and the group each only where their bits let them (a folder
// takes a file from who may write and search it), by number where the
// system has no name; nobody where this user may write after all.
TEST_F(PosixFileSystemTest, InspectNamesWhoMayWriteWhatThisUserMayNot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs files of another user's";
  }
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  constexpr uid_t kNoName = 54321;
  struct Case {
    std::string name;
    bool folder;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string writing_owner;
    std::string writing_group;
  };
  const Case cases[] = {
      {"F644", false, 0644, 0, 0, "root", ""},
      {"F664", false, 0664, 0, 0, "root", "root"},
      {"F464", false, 0464, 0, 0, "", "root"},
      {"F444", false, 0444, 0, 0, "", ""},
      {"F666", false, 0666, 0, 0, "", ""},  // this user may write it
      {"F644_NO_NAME", false, 0644, kNoName, kNoName, "54321", ""},
      {"F664_NO_NAME", false, 0664, kNoName, kNoName, "54321", "54321"},
      {"D755", true, 0755, 0, 0, "root", ""},
      {"D775", true, 0775, 0, 0, "root", "root"},
      {"D665", true, 0665, 0, 0, "", ""},  // written, never searched
      {"D575", true, 0575, 0, 0, "", "root"},
      {"D777", true, 0777, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      area_.MakeFolder(c.name);
    } else {
      Put(c.name, "x");
    }
    ASSERT_EQ(chown(Path(c.name).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(Path(c.name).c_str(), c.mode), 0);
  }
  // Looked at by another user, in a process of its own: each case's line,
  // "owner/group".
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    PosixFileSystem as_nobody;
    std::string lines;
    for (const Case& c : cases) {
      const PathFacts facts = as_nobody.Inspect(Path(c.name));
      lines += facts.writing_owner + "/" + facts.writing_group +
               (facts.exists ? "" : " missing") + "\n";
    }
    (void)write(results[1], lines.data(), lines.size());
    _exit(0);
  }
  close(results[1]);
  std::string lines;
  std::array<char, 4096> chunk{};
  for (ssize_t got = 0;
       (got = read(results[0], chunk.data(), chunk.size())) > 0;) {
    lines.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream seen(lines);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(seen, line));
    EXPECT_EQ(line, c.writing_owner + "/" + c.writing_group);
  }
  // This user may write everything here: nobody else is named.
  for (const Case& c : cases) {
    const PathFacts facts = files().Inspect(Path(c.name));
    if (facts.writable) {
      EXPECT_EQ(facts.writing_owner + "/" + facts.writing_group, "/") << c.name;
    }
  }
}

TEST_F(PosixFileSystemTest, ALinkStaysALinkAndItsTargetGetsTheContent) {
  area_.MakeFolder("REAL");
  Put("REAL/TARGET", "old");
  ASSERT_EQ(symlink("REAL/TARGET", Path("LINK").c_str()), 0);
  ASSERT_EQ(symlink("LINK", Path("LINK_TO_LINK").c_str()), 0);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(
      files().Replace(Path("LINK_TO_LINK"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // The temporary is beside the file that gets the content, so that the
  // rename stays on its file system.
  EXPECT_EQ(Names("REAL").size(), 2U);
  EXPECT_THAT(Names(), ElementsAre("LINK", "LINK_TO_LINK", "REAL"));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK")));
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK_TO_LINK")));
  EXPECT_EQ(Get("REAL/TARGET"), "new");
  EXPECT_THAT(Names("REAL"), ElementsAre("TARGET"));
}

// Only links of this user or of root are followed, so that a link planted
// in a folder others may write cannot point the tool at a file of their
// choosing; the refusal names the link's owner.
TEST_F(PosixFileSystemTest, LinksOfOtherUsersAreNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  Put("SECRET", "root's own");
  ASSERT_EQ(chmod(Path("SECRET").c_str(), 0600), 0);
  area_.MakeFolder("FOLDER");
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("PLANTED").c_str()), 0);
  ASSERT_EQ(symlink(Path("NEW").c_str(), Path("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink(Path("FOLDER").c_str(), Path("TO_FOLDER").c_str()), 0);
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("ROOTS").c_str()), 0);
  // A link of this user's pointing on to one of nobody's.
  ASSERT_EQ(symlink("PLANTED", Path("VIA").c_str()), 0);
  for (const char* name : {"PLANTED", "DANGLING", "TO_FOLDER"}) {
    ASSERT_EQ(lchown(Path(name).c_str(), kNobody, kNobody), 0);
  }
  const passwd* nobody = getpwuid(kNobody);
  const std::string owner = nobody != nullptr ? nobody->pw_name : "65534";
  for (const char* name : {"PLANTED", "DANGLING", "TO_FOLDER", "VIA"}) {
    SCOPED_TRACE(name);
    for (const Status& status :
         {TryReading(files(), Path(name)), TryReplacing(files(), Path(name))}) {
      EXPECT_EQ(OutcomeOf(status), Refused(Refusal::kForeignLink));
      EXPECT_EQ(status.owner, owner);
      EXPECT_EQ(status.path, Path(name));
    }
    // Nothing is known of what is behind it.
    const PathFacts facts = files().Inspect(Path(name));
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.folder);
    EXPECT_FALSE(facts.writable);
  }
  EXPECT_EQ(Get("SECRET"), "root's own");
  EXPECT_THAT(Names(), ElementsAre("DANGLING", "FOLDER", "PLANTED", "ROOTS",
                                   "SECRET", "TO_FOLDER", "VIA"));
  // Root's own link is followed as before.
  EXPECT_TRUE(WriteWhole(Path("ROOTS"), "new").ok());
  EXPECT_EQ(Get("SECRET"), "new");
}

// A link anywhere on the path is judged as the last name's is: a folder
// on the listing path that another user made a link to a root-only folder
// leads nowhere, and a link with a second name is followed by nobody.
TEST_F(PosixFileSystemTest, LinksAmongThePathsFoldersAreJudgedToo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make links another user owns";
  }
  area_.MakeFolder("ROOTS");
  ASSERT_EQ(chmod(Path("ROOTS").c_str(), 0700), 0);
  Put("ROOTS/DIR1", "root's listing");
  Put("ROOTS/DIR1.HED", "root's header");
  Put("ROOTS/COUNT", "root's count");
  // Another user's link where the listing folder was.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("AREA").c_str()), 0);
  ASSERT_EQ(lchown(Path("AREA").c_str(), kNobody, kNobody), 0);
  // Root's own links, each with a second name that anyone could have made.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("TWICE").c_str()), 0);
  ASSERT_EQ(link(Path("TWICE").c_str(), Path("TWICE2").c_str()), 0);
  ASSERT_EQ(symlink(Path("ROOTS/DIR1").c_str(), Path("FILE_TWICE").c_str()), 0);
  ASSERT_EQ(link(Path("FILE_TWICE").c_str(), Path("FILE_TWICE2").c_str()), 0);
  // Deeper: a folder of this user's, then the foreign link.
  area_.MakeFolder("MINE");
  ASSERT_EQ(symlink("../AREA", Path("MINE/AREA").c_str()), 0);

  const std::vector<std::string> paths = {
      "AREA/DIR1",   "AREA/DIR1.HED",   "AREA/COUNT",
      "TWICE/DIR1",  "TWICE2/DIR1.HED", "FILE_TWICE",
      "FILE_TWICE2", "MINE/AREA/DIR1",  "MINE/AREA/NEW.HED"};
  for (const std::string& name : paths) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    std::vector<Outcome> outcomes = {
        OutcomeOf(TryReading(files(), path)),
        OutcomeOf(TryReplacing(files(), path)),
        OutcomeOf(files().ProbeReplace(path)),
        OutcomeOf(TryScratch(files(), path)),
    };
    EXPECT_THAT(outcomes, testing::Each(Refused(Refusal::kForeignLink)));
    EXPECT_EQ(files().KindOf(path), PathKind::kOther);
  }
  for (const char* folder : {"AREA", "TWICE", "MINE/AREA"}) {
    EXPECT_EQ(OutcomeOf(files().EnterFolder(Path(folder))),
              Refused(Refusal::kForeignLink))
        << folder;
  }
  EXPECT_EQ(Get("ROOTS/DIR1.HED"), "root's header");
  EXPECT_EQ(Get("ROOTS/COUNT"), "root's count");
  EXPECT_THAT(Names("ROOTS"), ElementsAre("COUNT", "DIR1", "DIR1.HED"));
  // A link of root's with one name is followed, in the middle as at the
  // end.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("ONCE").c_str()), 0);
  EXPECT_TRUE(TryReading(files(), Path("ONCE/DIR1")).ok());
  EXPECT_EQ(files().KindOf(Path("ONCE/DIR1")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("ROOTS/DIR1")), PathKind::kFile);
  EXPECT_TRUE(WriteWhole(Path("ONCE/DIR1.HED"), "new").ok());
  EXPECT_EQ(Get("ROOTS/DIR1.HED"), "new");
}

// A path near the longest there may be, of many short names, is walked
// name by name like any other.
TEST_F(PosixFileSystemTest, ALongPathOfShortNames) {
  std::string path = folder();
  while (path.size() < 4070) {
    path += "d/";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  const std::string listing = path + "DIR1";
  ASSERT_EQ(WriteWhole(listing, "listing").code, IoStatus::kOk);
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(listing, &reader).ok());
  char buffer[16];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "listing");
  EXPECT_EQ(files().KindOf(listing), PathKind::kFile);
  EXPECT_TRUE(files().ProbeReplace(path + "DIR1.HED").ok());
  EXPECT_THAT(SortedNames(path), ElementsAre("DIR1"));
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
TEST_F(PosixFileSystemTest, AnotherUserKeepsTheGroupTheyBelongTo) {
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

TEST_F(PosixFileSystemTest, ACharacterDeviceIsWrittenInPlace) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  std::unique_ptr<Replacement> full;
  ASSERT_TRUE(files().Replace("/dev/full", Durability::kDurable, &full).ok());
  EXPECT_EQ(OutcomeOf(full->Append("x")),
            (Outcome{IoStatus::kDeviceError, Refusal::kNone, ENOSPC}));
  const std::size_t descriptors = OpenDescriptorCount();
  std::unique_ptr<Replacement> null;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &null).ok());
  EXPECT_TRUE(null->Append("x").ok());
  EXPECT_TRUE(null->Sync().ok());
  EXPECT_TRUE(null->Commit().ok());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
}

// The first replacement in a folder removes the temporaries of this
// user's whose writer is gone, and nothing else: not this process's, not
// another user's, not what only looks like one, not another folder's.
TEST_F(PosixFileSystemTest, TheFirstReplacementClearsWhatDeadRunsLeft) {
  const pid_t dead = fork();
  if (dead == 0) {
    _exit(0);
  }
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string own = std::to_string(getpid());
  const std::string start = std::to_string(StartTimeOfThisProcess());
  const std::string gone = std::to_string(dead);
  area_.MakeFolder("AREA");
  area_.MakeFolder("OTHER");
  struct Case {
    std::string name;
    bool removed;
    bool foreign = false;
  };
  std::vector<Case> cases = {
      {".DIR1.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", true},
      {".COUNT.dirhead-" + gone + "-0-zzzzzz", true},
      // This very process, with its start time and with another.
      {".DIR2.HED.dirhead-" + own + "-" + start + "-Ab12Cd", false},
      {".DIR3.HED.dirhead-" + own + "-" + start + "1-Ab12Cd", true},
      // Names of other forms.
      {".DIR4.HED.dirhead-Ab12Cd", false},
      {"DIR5.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", false},
      {".DIR6.HED.dirhead-" + gone + "-" + start + "-Ab12C", false},
      {".DIR7.HED.dirhead-" + gone + "-" + start + "-Ab12Cd.x", false},
      {".DIR8.HED.dirhead--" + gone + "-" + start + "-Ab12Cd", false},
      {".dirhead-" + gone + "-" + start + "-Ab12Cd", false},
      {"DIR9", false},
  };
  if (geteuid() == 0) {
    cases.push_back(
        {".DIRA.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", false, true});
  }
  for (const Case& c : cases) {
    Put("AREA/" + c.name, "half");
    Put("OTHER/" + c.name, "half");
    if (c.foreign) {
      ASSERT_EQ(chown(Path("AREA/" + c.name).c_str(), kNobody, kNobody), 0);
    }
  }
  // What is not a regular file stays too.
  const std::string link_name = ".L.dirhead-" + gone + "-" + start + "-Ab12Cd";
  ASSERT_EQ(symlink("DIR9", Path("AREA/" + link_name).c_str()), 0);
  const std::string folder_name =
      ".F.dirhead-" + gone + "-" + start + "-Ab12Cd";
  area_.MakeFolder("AREA/" + folder_name);

  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "header").ok());
  std::vector<std::string> kept = {"DIR1.HED", link_name, folder_name};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(area_.Get("AREA/" + c.name).has_value(), !c.removed);
    EXPECT_EQ(Get("OTHER/" + c.name), "half");
    if (!c.removed) {
      kept.push_back(c.name);
    }
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names("AREA"), kept);

  // Only the first time: what is left later waits for the next run.
  const std::string later = ".DIR2.HED.dirhead-" + gone + "-0-Ab12Cd";
  Put("AREA/" + later, "half");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR2.HED"), "header").ok());
  EXPECT_EQ(Get("AREA/" + later), "half");
}

// Once finished, a replacement finds its temporary again by name: a file
// another put there, a link there or nothing there is refused, the target
// keeps its content, and what was put there stays.
TEST_F(PosixFileSystemTest, AFinishedTemporaryIsUsedOnlyIfItIsTheSameFile) {
  Put("OTHER", "planted");
  struct Case {
    const char* swap;
    std::function<void(const std::string& temporary)> make;
  };
  const Case cases[] = {
      {"another file",
       [&](const std::string& temporary) {
         ASSERT_EQ(link(Path("OTHER").c_str(), (temporary + ".x").c_str()), 0);
         ASSERT_EQ(rename((temporary + ".x").c_str(), temporary.c_str()), 0);
       }},
      {"a link",
       [&](const std::string& temporary) {
         ASSERT_EQ(unlink(temporary.c_str()), 0);
         ASSERT_EQ(symlink(Path("OTHER").c_str(), temporary.c_str()), 0);
       }},
      {"nothing",
       [&](const std::string& temporary) {
         ASSERT_EQ(unlink(temporary.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    for (const Durability durability :
         {Durability::kDurable, Durability::kScratch}) {
      for (const bool sync_first : {false, true}) {
        SCOPED_TRACE(
            std::string(c.swap) +
            (durability == Durability::kDurable ? " durable" : " scratch") +
            (sync_first ? " synced" : ""));
        Put("F", "old");
        std::unique_ptr<Replacement> file;
        ASSERT_TRUE(files().Replace(Path("F"), durability, &file).ok());
        ASSERT_TRUE(file->Append("new").ok());
        ASSERT_TRUE(file->Finish().ok());
        ASSERT_THAT(PendingTemporaries(), testing::SizeIs(1));
        const std::string temporary = PendingTemporaries()[0];
        c.make(temporary);
        const Status synced = sync_first ? file->Sync() : Status();
        const Status committed = file->Commit();
        EXPECT_FALSE(synced.ok() && committed.ok());
        file.reset();
        EXPECT_EQ(Get("F"), "old");
        EXPECT_EQ(Get("OTHER"), "planted");
        struct stat status {};
        EXPECT_EQ(lstat(temporary.c_str(), &status) == 0,
                  std::string(c.swap) != "nothing");
        unlink(temporary.c_str());
        EXPECT_THAT(PendingTemporaries(), IsEmpty());
      }
    }
  }
}

// "COUNT" is never replaced: its owner, mode and inode stay, a link to it
// stays a link, and a new one gets the mode a new header gets.
TEST_F(PosixFileSystemTest, AScratchFileKeepsWhatItIs) {
  Put("REAL", "old");
  ASSERT_EQ(chmod(Path("REAL").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("REAL").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(symlink("REAL", Path("COUNT").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path("REAL").c_str(), &before), 0);
  {
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &scratch).ok());
    ASSERT_TRUE(scratch->Rewrite("   1\r\n     2\r\n").ok());
  }
  struct stat after {};
  ASSERT_EQ(stat(Path("REAL").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_TRUE(S_ISLNK(ModeOf("COUNT")));
  EXPECT_EQ(Get("REAL"), "   1\r\n     2\r\n");

  struct Case {
    mode_t mask;
    mode_t mode;
  };
  const Case cases[] = {{022, 0644}, {077, 0600}, {0277, 0600}, {0, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    unlink(Path("NEW").c_str());
    const mode_t saved = umask(c.mask);
    std::unique_ptr<ScratchFile> scratch;
    const Status status = files().OpenScratch(Path("NEW"), &scratch);
    umask(saved);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(ModeOf("NEW") & 0777, c.mode);
    EXPECT_TRUE(scratch->Rewrite("n").ok());
  }
  EXPECT_THAT(Names(), ElementsAre("COUNT", "NEW", "REAL"));
}

// A device is written but never read back; a pipe or a socket is refused
// at once, without waiting for another end.
TEST_F(PosixFileSystemTest, AScratchDeviceIsOnlyWrittenAndAPipeIsRefused) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);
  EXPECT_EQ(OutcomeOf(TryScratch(files(), Path("FIFO"))),
            Refused(Refusal::kFifo));
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  struct Case {
    const char* device;
    Outcome rewritten;
  };
  const Case cases[] = {
      {"/dev/full", {IoStatus::kDeviceError, Refusal::kNone, ENOSPC}},
      {"/dev/null", kFine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(files().OpenScratch(c.device, &scratch).ok());
    EXPECT_EQ(OutcomeOf(scratch->Rewrite("   1\r\n")), c.rewritten);
    std::unique_ptr<Reader> reader;
    const Status read_back = scratch->ReadBack(&reader);
    EXPECT_EQ(OutcomeOf(read_back), Refused(Refusal::kCharacterDevice));
    EXPECT_EQ(read_back.path, c.device);
    EXPECT_EQ(reader, nullptr);
  }
}

// The current folder changes only to a folder the link rule lets it reach;
// every refusal keeps the path and its errno.
TEST_F(PosixFileSystemTest, EnteringAFolder) {
  area_.MakeFolder("D");
  Put("F", "f");
  ASSERT_EQ(symlink("D", Path("TO_D").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(symlink("D", Path("FOREIGN").c_str()), 0);
    ASSERT_EQ(lchown(Path("FOREIGN").c_str(), kNobody, kNobody), 0);
  }
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  struct Case {
    const char* name;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"D", kFine},
      {"TO_D", kFine},
      {"NONE", {IoStatus::kPathNotFound, Refusal::kNone, ENOENT}},
      {"F", {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
      {"F/D", {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
  };
  if (root) {
    cases.push_back({"FOREIGN", Refused(Refusal::kForeignLink)});
  }
  struct stat folder {};
  ASSERT_EQ(stat(Path("D").c_str(), &folder), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = files().EnterFolder(Path(c.name));
    EXPECT_EQ(OutcomeOf(status), c.outcome);
    struct stat current {};
    ASSERT_EQ(stat(".", &current), 0);
    if (status.ok()) {
      EXPECT_EQ(current.st_ino, folder.st_ino);
    } else {
      EXPECT_EQ(status.path, Path(c.name));
    }
    ASSERT_EQ(fchdir(home), 0);
  }
  close(home);
}

// Lowers the limit on open descriptors for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Replacements are started until one is refused, each finished at once
// when `finish` says so; the refusal comes back.
Status StartUntilRefused(FileSystem& files, const std::string& folder,
                         bool finish,
                         std::vector<std::unique_ptr<Replacement>>* open) {
  for (;;) {
    std::unique_ptr<Replacement> file;
    if (Status refused = files.Replace(folder + Numbered("F", open->size()),
                                       Durability::kDurable, &file);
        !refused.ok()) {
      return refused;
    }
    EXPECT_TRUE(file->Append("x").ok());
    if (finish) {
      EXPECT_TRUE(file->Finish().ok());
    }
    open->push_back(std::move(file));
    if (open->size() > static_cast<std::size_t>(kMaxReplacementsAtOnce)) {
      return {};  // nothing refused: the test fails below
    }
  }
}

// A temporary that the stopping signals' handler has no room for is
// removed at once, never kept unknown. Out of descriptors, a replacement
// is refused for that reason; once finished, replacements hold no
// descriptor, and as many as the handler keeps may wait at once.
TEST_F(PosixFileSystemTest, NoTemporaryIsKeptThatTheHandlerDoesNotKnow) {
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "holding descriptors");
    std::vector<std::unique_ptr<Replacement>> open;
    const std::size_t descriptors_before = OpenDescriptorCount();
    Status refused;
    {
      const DescriptorLimit limit(descriptors_before + 64);
      refused = StartUntilRefused(files(), folder(), finish, &open);
    }
    if (finish) {
      EXPECT_EQ(open.size(), static_cast<std::size_t>(kMaxReplacementsAtOnce));
      // Out of memory, as the run takes a failure that work ahead caused.
      EXPECT_EQ(OutcomeOf(refused), (Outcome{IoStatus::kNoMemory}));
      EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
    } else {
      EXPECT_GE(open.size(), 32U);
      EXPECT_EQ(OutcomeOf(refused),
                (Outcome{IoStatus::kNoDescriptor, Refusal::kNone, EMFILE}));
    }
    EXPECT_EQ(Names().size(), open.size());
    EXPECT_EQ(PendingTemporaries().size(), open.size());
    // Finished or not, they still commit.
    for (std::size_t i = 0; i < 3 && i < open.size(); ++i) {
      EXPECT_TRUE(open[i]->Commit().ok());
    }
    open.clear();
    EXPECT_THAT(Names(), ElementsAre("F0", "F1", "F2"));
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
    for (const std::string& name : Names()) {
      unlink(Path(name).c_str());
    }
  }
}

// Temporaries with long paths share a few long slots of the handler's
// table: once those are taken, another long one is refused as the full
// table refuses, with nothing left behind, while short paths still go; a
// slot given back takes the next long one.
TEST_F(PosixFileSystemTest, LongPathsShareTheHandlersFewLongSlots) {
  const std::string deep(200, 'L');
  area_.MakeFolder(deep);
  const std::string long_folder = Path(deep) + "/";
  std::vector<std::unique_ptr<Replacement>> open;
  const Status refused = StartUntilRefused(files(), long_folder, true, &open);
  EXPECT_EQ(OutcomeOf(refused), (Outcome{IoStatus::kNoMemory}));
  ASSERT_FALSE(open.empty());
  EXPECT_LT(open.size(), 100U);
  EXPECT_EQ(Names(deep).size(), open.size());
  const std::vector<std::string> pending = PendingTemporaries();
  EXPECT_EQ(pending.size(), open.size());
  for (const std::string& temporary : pending) {
    EXPECT_EQ(temporary.rfind(long_folder, 0), 0U) << temporary;
  }
  std::unique_ptr<Replacement> short_one;
  ASSERT_TRUE(
      files().Replace(Path("SHORT"), Durability::kDurable, &short_one).ok());
  ASSERT_TRUE(short_one->Append("s").ok());
  ASSERT_TRUE(short_one->Commit().ok());
  EXPECT_EQ(Get("SHORT"), "s");
  ASSERT_TRUE(open.front()->Commit().ok());
  open.erase(open.begin());
  std::unique_ptr<Replacement> again;
  ASSERT_TRUE(files()
                  .Replace(long_folder + "AGAIN", Durability::kDurable, &again)
                  .ok());
  ASSERT_TRUE(again->Append("a").ok());
  ASSERT_TRUE(again->Commit().ok());
  open.clear();
  EXPECT_THAT(Names(deep), ElementsAre("AGAIN", "F0"));
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
}

// A file system that goes first takes its open replacements' temporaries
// with it; the objects left fail whatever they are asked.
TEST_F(PosixFileSystemTest, AFileSystemDestroyedFirstDropsItsReplacements) {
  Put("HED", "old");
  const std::size_t descriptors = OpenDescriptorCount();
  std::unique_ptr<Replacement> file;
  {
    PosixFileSystem other;
    ASSERT_TRUE(other.Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("new").ok());
  }
  EXPECT_THAT(Names(), ElementsAre("HED"));
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  const Outcome gone = {IoStatus::kOther, Refusal::kNone, EBADF};
  EXPECT_EQ(OutcomeOf(file->Append("more")), gone);
  EXPECT_EQ(OutcomeOf(file->Sync()), gone);
  EXPECT_EQ(OutcomeOf(file->Commit()), gone);
  file.reset();
  EXPECT_EQ(Get("HED"), "old");
}

// Readers on other threads while this one replaces files in groups, as the
// run reads listings ahead.
TEST_F(PosixFileSystemTest, ReadersOnOtherThreadsWhileReplacing) {
  area_.MakeFolder("D");
  std::vector<std::string> listings;
  for (std::size_t i = 0; i < 4; ++i) {
    listings.emplace_back(100000 + i, static_cast<char>('a' + i));
    Put(Numbered("L", i), listings.back());
  }
  std::atomic<bool> stop = false;
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> readers(4);
  for (std::thread& thread : readers) {
    thread = std::thread([&] {
      std::vector<char> buffer(4096);
      do {
        for (std::size_t i = 0; i < listings.size(); ++i) {
          std::unique_ptr<Reader> reader;
          std::string bytes;
          if (files().OpenForReading(Path(Numbered("L", i)), &reader).ok()) {
            std::size_t count = 0;
            while (reader->Read(buffer.data(), buffer.size(), &count).ok() &&
                   count > 0) {
              bytes.append(buffer.data(), count);
            }
          }
          mismatches += bytes == listings[i] ? 0 : 1;
        }
      } while (!stop);
    });
  }
  // A failed assertion leaves only the lambda, so that the readers are
  // still stopped and joined.
  const auto replace_in_groups = [&] {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::unique_ptr<Replacement>> group(3);
      for (std::size_t i = 0; i < group.size(); ++i) {
        const std::string name = "D/H" + std::to_string(i);
        ASSERT_TRUE(
            files().Replace(Path(name), Durability::kDurable, &group[i]).ok());
        ASSERT_TRUE(group[i]->Append(name + std::to_string(round)).ok());
      }
      for (const auto& file : group) {
        ASSERT_TRUE(file->Sync().ok());
      }
      for (const auto& file : group) {
        ASSERT_TRUE(file->Commit().ok());
      }
      files().SyncFolders();
    }
  };
  replace_in_groups();
  stop = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_THAT(Names("D"), ElementsAre("H0", "H1", "H2"));
  EXPECT_EQ(Get("D/H2"), "D/H219");
}

// Makes a folder the current one for as long as it lives.
class InFolder {
 public:
  explicit InFolder(const std::string& folder)
      : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
  }
  ~InFolder() {
    EXPECT_EQ(fchdir(home_), 0);
    close(home_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int home_;
};

// A folder walked once stays the folder used: a swap of its name for a
// link, even one the link rule would follow, redirects no later read or
// write. A folder removed is walked anew, and a relative path leads from
// the folder EnterFolder made current.
TEST_F(PosixFileSystemTest, AFolderWalkedOnceStaysTheFolderUsed) {
  area_.MakeFolder("AREA");
  area_.MakeFolder("ELSEWHERE");
  Put("AREA/DIR1", "area's listing");
  Put("ELSEWHERE/DIR1", "elsewhere's listing");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "first").ok());
  // What the replaced file keeps is its own, never the attributes of a
  // file the swap put at the name it was reached by.
  Put("ELSEWHERE/DIR1.HED", "elsewhere's header");
  const bool attributes = setxattr(Path("ELSEWHERE/DIR1.HED").c_str(),
                                   "user.origin", "elsewhere", 9, 0) == 0;
  ASSERT_EQ(rename(Path("AREA").c_str(), Path("MOVED").c_str()), 0);
  ASSERT_EQ(symlink("ELSEWHERE", Path("AREA").c_str()), 0);
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "second").ok());
  if (attributes) {
    EXPECT_EQ(
        getxattr(Path("MOVED/DIR1.HED").c_str(), "user.origin", nullptr, 0),
        -1);
  }
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("AREA/DIR1"), &reader).ok());
  char buffer[64];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "area's listing");
  reader.reset();
  EXPECT_EQ(Get("MOVED/DIR1.HED"), "second");
  EXPECT_EQ(Get("ELSEWHERE/DIR1.HED"), "elsewhere's header");
  EXPECT_THAT(Names("ELSEWHERE"), ElementsAre("DIR1", "DIR1.HED"));

  // Removed and made anew: the new folder is walked, its link judged.
  ASSERT_EQ(unlink(Path("AREA").c_str()), 0);
  ASSERT_EQ(std::system(("rm -rf '" + Path("MOVED") + "'").c_str()), 0);
  area_.MakeFolder("AREA");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "third").ok());
  EXPECT_EQ(Get("AREA/DIR1.HED"), "third");

  // Relative paths: from the folder entered, not from the one before.
  area_.MakeFolder("AREA/SUB");
  area_.MakeFolder("ELSEWHERE/SUB");
  const InFolder home(folder());
  PosixFileSystem files;
  ASSERT_TRUE(files.EnterFolder(Path("AREA")).ok());
  const auto write = [&](const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files.Replace("SUB/HED", Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append(bytes).ok());
    ASSERT_TRUE(file->Commit().ok());
  };
  write("in area");
  ASSERT_TRUE(files.EnterFolder(Path("ELSEWHERE")).ok());
  write("elsewhere");
  EXPECT_EQ(Get("AREA/SUB/HED"), "in area");
  EXPECT_EQ(Get("ELSEWHERE/SUB/HED"), "elsewhere");
}

TEST_F(PosixFileSystemTest, OneLockOnTheWorkingFolderAtATime) {
  const InFolder here(folder());
  // Anyone who may only read the folder may lock the folder itself: that
  // holds no run out.
  const int reader = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
  auto first = std::make_unique<PosixFileSystem>();
  PosixFileSystem second;
  EXPECT_TRUE(first->LockWorkingFolder().ok());
  EXPECT_TRUE(first->LockWorkingFolder().ok());  // already held
  EXPECT_EQ(ModeOf(".dirhead.lock") & 07777, 0600U);
  EXPECT_EQ(OutcomeOf(second.LockWorkingFolder()),
            (Outcome{IoStatus::kLocked, Refusal::kNone, EWOULDBLOCK}));
  first.reset();  // its lock goes with it
  EXPECT_THAT(Names(), IsEmpty());
  EXPECT_TRUE(second.LockWorkingFolder().ok());
  second.ReleaseLock();
  EXPECT_THAT(Names(), IsEmpty());
  PosixFileSystem third;
  EXPECT_TRUE(third.LockWorkingFolder().ok());
  third.ReleaseLock();
  third.ReleaseLock();  // nothing left to give up
  EXPECT_THAT(Names(), IsEmpty());
  close(reader);
}

// Whatever was left at the lock file's name holds nobody out and is never
// opened through: a file a killed run left, another user's, a link to a
// file of root's, a second name of one, a pipe. Each is removed and made
// anew, or (a file of this user's) simply locked again.
TEST_F(PosixFileSystemTest, WhatIsLeftAtTheLockFilesNameHoldsNobodyOut) {
  const InFolder here(folder());
  Put("SECRET", "root's own");
  ASSERT_EQ(chmod(Path("SECRET").c_str(), 0600), 0);
  const std::string lock = Path(".dirhead.lock");
  struct Case {
    const char* left;
    std::function<void()> make;
    bool needs_root;
  };
  const Case cases[] = {
      {"a stale file", [&] { Put(".dirhead.lock", ""); }, false},
      {"another user's file",
       [&] {
         Put(".dirhead.lock", "");
         ASSERT_EQ(chown(lock.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a link to root's file",
       [&] { ASSERT_EQ(symlink(Path("SECRET").c_str(), lock.c_str()), 0); },
       false},
      {"another user's link",
       [&] {
         ASSERT_EQ(symlink(Path("SECRET").c_str(), lock.c_str()), 0);
         ASSERT_EQ(lchown(lock.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a dangling link",
       [&] { ASSERT_EQ(symlink(Path("NEW").c_str(), lock.c_str()), 0); },
       false},
      {"a second name of root's file",
       [&] { ASSERT_EQ(link(Path("SECRET").c_str(), lock.c_str()), 0); },
       false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) {
      continue;
    }
    SCOPED_TRACE(c.left);
    c.make();
    {
      PosixFileSystem files;
      ASSERT_TRUE(files.LockWorkingFolder().ok());
      struct stat status {};
      ASSERT_EQ(lstat(lock.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_uid, geteuid());
      EXPECT_EQ(status.st_nlink, 1U);
      PosixFileSystem second;
      EXPECT_EQ(second.LockWorkingFolder().code, IoStatus::kLocked);
    }
    EXPECT_EQ(Get("SECRET"), "root's own");
    EXPECT_EQ(ModeOf("SECRET") & 07777, 0600U);
    EXPECT_THAT(Names(), ElementsAre("SECRET"));
  }
}

// Two runs whose "COUNT" is one file exclude each other, whichever folder
// they run in.
TEST_F(PosixFileSystemTest, ALinkedCountLocksTheFolderItIsIn) {
  area_.MakeFolder("SHARED");
  area_.MakeFolder("RUN");
  Put("SHARED/COUNT", "");
  ASSERT_EQ(symlink("../SHARED/COUNT", Path("RUN/COUNT").c_str()), 0);
  PosixFileSystem in_shared;
  {
    const InFolder shared(Path("SHARED"));
    ASSERT_TRUE(in_shared.LockWorkingFolder().ok());
  }
  {
    const InFolder run(Path("RUN"));
    PosixFileSystem linked;
    const Status status = linked.LockWorkingFolder();
    EXPECT_EQ(status.code, IoStatus::kLocked);
    EXPECT_EQ(status.path, "../SHARED/");
    // The lock of its own folder is given up again.
    EXPECT_THAT(Names("RUN"), ElementsAre("COUNT"));
    in_shared.ReleaseLock();
    ASSERT_TRUE(linked.LockWorkingFolder().ok());
    EXPECT_THAT(Names("RUN"), ElementsAre(".dirhead.lock", "COUNT"));
    EXPECT_THAT(Names("SHARED"), ElementsAre(".dirhead.lock", "COUNT"));
    {
      const InFolder shared(Path("SHARED"));
      EXPECT_EQ(in_shared.LockWorkingFolder().code, IoStatus::kLocked);
    }
  }
  EXPECT_THAT(Names("RUN"), ElementsAre("COUNT"));
  EXPECT_THAT(Names("SHARED"), ElementsAre("COUNT"));

  // A link within the folder takes no second lock.
  Put("RUN/REAL", "");
  ASSERT_EQ(unlink(Path("RUN/COUNT").c_str()), 0);
  ASSERT_EQ(symlink("REAL", Path("RUN/COUNT").c_str()), 0);
  const InFolder run(Path("RUN"));
  PosixFileSystem files;
  EXPECT_TRUE(files.LockWorkingFolder().ok());
  files.ReleaseLock();
  EXPECT_THAT(Names("RUN"), ElementsAre("COUNT", "REAL"));
}

// --- Through the system-call table -----------------------------------------

SystemCalls g_real_calls{};

enum class Call {
  kOpen,
  kOpenat,
  kRead,
  kPread,
  kWrite,
  kFsync,
  kFtruncate,
  kStartWrites,
  kRename,
  kMkostemp,
  kFchmod,
  kFchown,
  kFsetxattr,
  kFlock,
  kSyncfs,
};

// A table whose every call first asks `Fail`, which may set errno and say
// to fail, or throw; otherwise the real call is made.
template <bool (*Fail)(Call)>
SystemCalls HookedCalls() {
  return {
      .open =
          [](const char* path, int flags, mode_t mode) {
            return Fail(Call::kOpen) ? -1
                                     : g_real_calls.open(path, flags, mode);
          },
      .openat =
          [](int folder, const char* name, int flags, mode_t mode) {
            return Fail(Call::kOpenat)
                       ? -1
                       : g_real_calls.openat(folder, name, flags, mode);
          },
      .read = [](int descriptor, void* buffer,
                 std::size_t capacity) -> ssize_t {
        return Fail(Call::kRead)
                   ? -1
                   : g_real_calls.read(descriptor, buffer, capacity);
      },
      .pread = [](int descriptor, void* buffer, std::size_t capacity,
                  off_t offset) -> ssize_t {
        return Fail(Call::kPread)
                   ? -1
                   : g_real_calls.pread(descriptor, buffer, capacity, offset);
      },
      .write = [](int descriptor, const void* bytes,
                  std::size_t count) -> ssize_t {
        return Fail(Call::kWrite)
                   ? -1
                   : g_real_calls.write(descriptor, bytes, count);
      },
      .fsync =
          [](int descriptor) {
            return Fail(Call::kFsync) ? -1 : g_real_calls.fsync(descriptor);
          },
      .ftruncate =
          [](int descriptor, off_t length) {
            return Fail(Call::kFtruncate)
                       ? -1
                       : g_real_calls.ftruncate(descriptor, length);
          },
      .start_writes =
          [](int descriptor) {
            return Fail(Call::kStartWrites)
                       ? -1
                       : g_real_calls.start_writes(descriptor);
          },
      .rename =
          [](int from_folder, const char* from, int to_folder, const char* to) {
            return Fail(Call::kRename)
                       ? -1
                       : g_real_calls.rename(from_folder, from, to_folder, to);
          },
      .mkostemp =
          [](int folder, char* name, int flags, mode_t mode) {
            return Fail(Call::kMkostemp)
                       ? -1
                       : g_real_calls.mkostemp(folder, name, flags, mode);
          },
      .fchmod =
          [](int descriptor, mode_t mode) {
            return Fail(Call::kFchmod) ? -1
                                       : g_real_calls.fchmod(descriptor, mode);
          },
      .fchown =
          [](int descriptor, uid_t owner, gid_t group) {
            return Fail(Call::kFchown)
                       ? -1
                       : g_real_calls.fchown(descriptor, owner, group);
          },
      .fsetxattr =
          [](int descriptor, const char* name, const void* value,
             std::size_t size, int flags) {
            return Fail(Call::kFsetxattr)
                       ? -1
                       : g_real_calls.fsetxattr(descriptor, name, value, size,
                                                flags);
          },
      .flock =
          [](int descriptor, int operation) {
            return Fail(Call::kFlock)
                       ? -1
                       : g_real_calls.flock(descriptor, operation);
          },
      .syncfs =
          [](int descriptor) {
            return Fail(Call::kSyncfs) ? -1 : g_real_calls.syncfs(descriptor);
          },
      // On the releasing thread, and never failed: a replaced file's
      // descriptor is closed whatever the run meets.
      .release_replaced =
          [](int descriptor) {
            return g_real_calls.release_replaced(descriptor);
          },
  };
}

// Puts the real table back however the test ends, before the area's file
// system goes.
class HookedCallsTest : public PosixFileSystemTest {
 protected:
  HookedCallsTest() { g_real_calls = ActiveSystemCalls(); }
  ~HookedCallsTest() override { ActiveSystemCalls() = g_real_calls; }
};

int g_interruptions = 0;
bool g_interrupt = false;
bool g_not_ready = false;

// Every call fails with EINTR every other time, and every read and write
// also finds its descriptor not ready every other time it gets through.
bool Interrupt(Call call) {
  g_interrupt = !g_interrupt;
  if (g_interrupt) {
    ++g_interruptions;
    errno = EINTR;
    return true;
  }
  if (call == Call::kRead || call == Call::kWrite) {
    g_not_ready = !g_not_ready;
    if (g_not_ready) {
      errno = EAGAIN;
      return true;
    }
  }
  return false;
}

TEST_F(HookedCallsTest, InterruptedCallsAreRepeated) {
  Put("HED", "old");
  const bool attribute =
      setxattr(Path("HED").c_str(), "user.origin", "nightly", 7, 0) == 0;
  area_.MakeFolder("D");
  std::array<char, 4096> previous{};
  ASSERT_NE(getcwd(previous.data(), previous.size()), nullptr);
  ASSERT_EQ(chdir(folder().c_str()), 0);
  g_interruptions = 0;
  ActiveSystemCalls() = HookedCalls<Interrupt>();

  EXPECT_TRUE(files().LockWorkingFolder().ok());
  EXPECT_TRUE(WriteWhole(Path("HED"), "new header").ok());
  EXPECT_TRUE(WriteWhole(Path("NEW"), "new file").ok());
  std::vector<std::unique_ptr<Replacement>> group(2);
  for (std::size_t i = 0; i < group.size(); ++i) {
    ASSERT_TRUE(files()
                    .Replace(Path("D/" + std::to_string(i)),
                             Durability::kDurable, &group[i])
                    .ok());
    ASSERT_TRUE(group[i]->Append("grouped").ok());
  }
  for (const auto& file : group) {
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_TRUE(file->Commit().ok());
  }
  files().SyncFolders();
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("HED"), &reader).ok());
  char buffer[64];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "new header");
  EXPECT_TRUE(reader->Close().ok());
  files().ReleaseLock();

  ActiveSystemCalls() = g_real_calls;
  ASSERT_EQ(chdir(previous.data()), 0);
  EXPECT_EQ(Get("NEW"), "new file");
  EXPECT_EQ(Get("D/1"), "grouped");
  EXPECT_THAT(Names(), ElementsAre("D", "HED", "NEW"));
  EXPECT_THAT(Names("D"), ElementsAre("0", "1"));
  if (attribute) {
    EXPECT_EQ(AttributesOf(Path("HED"))["user.origin"], "nightly");
  }
  EXPECT_GE(g_interruptions, 20);
}

int g_lock_error = 0;

// Only a lock that is held keeps a run out; a file system that cannot
// lock at all is run on unlocked, as before there was a lock.
TEST_F(HookedCallsTest, AFileSystemThatCannotLockIsRunUnlocked) {
  const std::pair<int, IoStatus> cases[] = {
      {ENOLCK, IoStatus::kOk},  // NFS with its lock service down
      {EOPNOTSUPP, IoStatus::kOk},
      {EINVAL, IoStatus::kOk},
      {EWOULDBLOCK, IoStatus::kLocked},
  };
  ActiveSystemCalls().flock = [](int /*descriptor*/, int /*operation*/) {
    errno = g_lock_error;
    return -1;
  };
  const InFolder here(folder());
  const std::size_t descriptors_before = OpenDescriptorCount();
  for (const auto& [error, code] : cases) {
    SCOPED_TRACE(error);
    g_lock_error = error;
    PosixFileSystem files;
    const Status status = files.LockWorkingFolder();
    EXPECT_EQ(status.code, code);
    EXPECT_EQ(status.system_error, code == IoStatus::kOk ? 0 : error);
    // Unlocked, the run leaves no lock file that would say otherwise.
    if (code == IoStatus::kOk) {
      EXPECT_THAT(Names(), IsEmpty());
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

int g_temporary_error = 0;

// The folder refuses the new file beside the target: the refusal says so,
// whatever the reason, and nothing is made.
TEST_F(HookedCallsTest, AFolderThatTakesNoNewFile) {
  Put("HED", "old");
  ActiveSystemCalls().mkostemp = [](int /*folder*/, char* /*name*/,
                                    int /*flags*/, mode_t /*mode*/) {
    errno = g_temporary_error;
    return -1;
  };
  struct Case {
    int error;
    Outcome outcome;
  };
  const Case cases[] = {
      {EACCES, Refused(Refusal::kFolderTakesNoFile, EACCES)},
      {EPERM, Refused(Refusal::kFolderTakesNoFile, EPERM)},
      {EROFS, Refused(Refusal::kFolderTakesNoFile, EROFS)},
      {ENOSPC, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {EDQUOT, {IoStatus::kNoSpace, Refusal::kNone, EDQUOT}},
      {EMFILE, {IoStatus::kNoDescriptor, Refusal::kNone, EMFILE}},
      {ENFILE, {IoStatus::kNoDescriptor, Refusal::kNone, ENFILE}},
      {EIO, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_temporary_error = c.error;
    for (const char* name : {"HED", "NEW"}) {
      const Status status = TryReplacing(files(), Path(name));
      EXPECT_EQ(OutcomeOf(status), c.outcome);
      EXPECT_EQ(status.path, Path(name));
    }
  }
  EXPECT_THAT(Names(), ElementsAre("HED"));
}

Call g_failing_call = Call::kOpen;
int g_failure = 0;

bool FailOnCue(Call call) {
  if (g_failure != 0 && call == g_failing_call) {
    errno = g_failure;
    return true;
  }
  return false;
}

// What fails once the temporary exists takes the temporary away with it; a
// replaced file's attributes that the system will not set are passed over.
TEST_F(HookedCallsTest, AFailureAfterTheTemporaryExistsRemovesIt) {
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

// The scratch file's failures keep their errno and kind; a failed rewrite
// leaves the scratch file usable for the next.
TEST_F(HookedCallsTest, AScratchFileFailsWithWhatTheSystemSaid) {
  std::unique_ptr<ScratchFile> scratch;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &scratch).ok());
  ASSERT_TRUE(scratch->Rewrite("long old text").ok());
  ActiveSystemCalls() = HookedCalls<FailOnCue>();
  struct Case {
    Call call;
    int error;
    IoStatus rewrite;    // or kOk
    IoStatus read_back;  // the read's, or kOk
  };
  const Case cases[] = {
      {Call::kWrite, ENOSPC, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kWrite, EDQUOT, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kWrite, EIO, IoStatus::kDeviceError, IoStatus::kOk},
      {Call::kFtruncate, EIO, IoStatus::kDeviceError, IoStatus::kOk},
      {Call::kFtruncate, EFBIG, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kPread, EIO, IoStatus::kOk, IoStatus::kDeviceError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " " +
                 std::strerror(c.error));
    g_failing_call = c.call;
    g_failure = c.error;
    const Status rewritten = scratch->Rewrite("new");
    std::unique_ptr<Reader> reader;
    const Status read_back = scratch->ReadBack(&reader);
    ASSERT_TRUE(read_back.ok());
    char buffer[64];
    std::size_t count = 0;
    const Status read = reader->Read(buffer, sizeof buffer, &count);
    g_failure = 0;
    EXPECT_EQ(rewritten.code, c.rewrite);
    EXPECT_EQ(read.code, c.read_back);
    for (const Status* status : {&rewritten, &read}) {
      if (!status->ok()) {
        EXPECT_EQ(status->system_error, c.error);
        EXPECT_EQ(status->path, Path("COUNT"));
      }
    }
    ASSERT_TRUE(scratch->Rewrite("next").ok());
    EXPECT_EQ(Get("COUNT"), "next");
  }
}

// No descriptor left, for the process or the system: every open says so,
// the first walk of a folder's (open) as the open of a file in a folder
// the file system keeps (openat).
TEST_F(HookedCallsTest, OutOfDescriptorsEverywhere) {
  Put("F", "f");
  area_.MakeFolder("D");
  ActiveSystemCalls() = HookedCalls<FailOnCue>();
  for (const int error : {EMFILE, ENFILE}) {
    for (const bool folders_kept : {false, true}) {
      SCOPED_TRACE(std::string(std::strerror(error)) +
                   (folders_kept ? ", folders kept" : ", folders walked"));
      PosixFileSystem fresh;
      FileSystem& files = folders_kept ? area_.files() : fresh;
      if (folders_kept) {
        (void)files.KindOf(Path("F"));
        (void)files.KindOf(Path("D/NEW"));
      }
      const Outcome none = {IoStatus::kNoDescriptor, Refusal::kNone, error};
      g_failure = error;
      g_failing_call = folders_kept ? Call::kOpenat : Call::kOpen;
      std::vector<Outcome> outcomes = {
          OutcomeOf(TryReading(files, Path("F"))),
          OutcomeOf(TryScratch(files, Path("F"))),
          OutcomeOf(TryScratch(files, Path("NEW"))),
      };
      g_failing_call = Call::kMkostemp;
      outcomes.push_back(OutcomeOf(TryReplacing(files, Path("F"))));
      outcomes.push_back(OutcomeOf(TryReplacing(files, Path("D/NEW"))));
      g_failure = 0;
      EXPECT_THAT(outcomes, testing::Each(none));
    }
  }
  EXPECT_THAT(Names(), ElementsAre("D", "F"));
  EXPECT_THAT(Names("D"), IsEmpty());
}

std::map<Call, int> g_calls_made;

bool CountCalls(Call call) {
  ++g_calls_made[call];
  return false;
}

// A temporary already of the owner and mode it must have is not changed
// again; one that is not gets both, and ends as the file it replaces was.
TEST_F(HookedCallsTest, OwnerAndModeAreSetOnlyWhereTheyDiffer) {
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

std::string g_swapped_name;    // swapped when next opened
std::function<void()> g_swap;  // what it is swapped for

// A name swapped for another user's link between the look at it and its
// open redirects nothing: neither a folder on the way nor the file at the
// end is reached through the link.
TEST_F(HookedCallsTest, ASwapBetweenLookAndOpenRedirectsNothing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  area_.MakeFolder("ROOTS");
  ASSERT_EQ(chmod(Path("ROOTS").c_str(), 0700), 0);
  Put("ROOTS/DIR1", "root's listing");
  Put("ROOTS/DIR1.HED", "root's header");
  ActiveSystemCalls().openat = [](int folder, const char* name, int flags,
                                  mode_t mode) {
    if (name == g_swapped_name) {
      g_swapped_name.clear();
      g_swap();
    }
    return g_real_calls.openat(folder, name, flags, mode);
  };
  const auto plant = [&](const std::string& name) {
    return [this, name] {
      ASSERT_EQ(rename(Path(name).c_str(), Path(name + ".moved").c_str()), 0);
      ASSERT_EQ(
          symlink(Path("ROOTS/" + NameOf(name)).c_str(), Path(name).c_str()),
          0);
      ASSERT_EQ(lchown(Path(name).c_str(), kNobody, kNobody), 0);
    };
  };
  struct Case {
    const char* path;
    const char* swapped;  // the name whose open finds the link
    std::string planted;  // as the area names it
    bool replace;         // else read
  };
  const Case cases[] = {
      {"AREA/SUB/DIR1", "SUB", "AREA/SUB", false},
      {"AREA/SUB/DIR1.HED", "SUB", "AREA/SUB", true},
      {"AREA/DIR1", "DIR1", "AREA/DIR1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    area_.MakeFolder("AREA");
    area_.MakeFolder("AREA/SUB");
    Put("AREA/SUB/DIR1", "listing");
    Put("AREA/SUB/DIR1.HED", "header");
    Put("AREA/DIR1", "listing");
    g_swapped_name = c.swapped;
    g_swap = plant(c.planted);
    if (c.planted == "AREA/SUB") {
      // The folder's link leads to ROOTS itself.
      g_swap = [this] {
        ASSERT_EQ(rename(Path("AREA/SUB").c_str(), Path("AREA/OLD").c_str()),
                  0);
        ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("AREA/SUB").c_str()), 0);
        ASSERT_EQ(lchown(Path("AREA/SUB").c_str(), kNobody, kNobody), 0);
      };
    }
    const Status status = c.replace ? WriteWhole(Path(c.path), "planted")
                                    : TryReading(files(), Path(c.path));
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(g_swapped_name.empty());  // the swap was made
    EXPECT_EQ(Get("ROOTS/DIR1"), "root's listing");
    EXPECT_EQ(Get("ROOTS/DIR1.HED"), "root's header");
    EXPECT_THAT(Names("ROOTS"), ElementsAre("DIR1", "DIR1.HED"));
    (void)std::system(("rm -rf '" + Path("AREA") + "'").c_str());
  }
}

// What the calls that matter to durability did, in order: "sync NAME" for
// a replaced file's temporary (by the target's name), "sync FOLDER/" for a
// folder, "start NAME" for the start of a file's disk writes, "rename
// NAME", "syncfs FOLDER/" for the sync of a whole file system.
std::vector<std::string> g_log;
int g_file_sync_error = 0;
int g_rename_error = 0;
int g_syncfs_error = 0;

// The target's name for a temporary, or a folder's name with a "/".
std::string Named(const std::string& path, bool folder) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (folder) {
    return name + "/";
  }
  const std::size_t suffix = name.find(".dirhead-");
  if (name.starts_with(".") && suffix != std::string::npos) {
    return name.substr(1, suffix - 1);
  }
  return name;
}

std::string NamedDescriptor(int descriptor, bool* folder) {
  std::array<char, 4096> path{};
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
               path.data(), path.size() - 1);
  struct stat status {};
  *folder = fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
  return Named(std::string(path.data(), std::max<ssize_t>(length, 0)), *folder);
}

SystemCalls LoggingCalls() {
  SystemCalls calls = g_real_calls;
  calls.fsync = [](int descriptor) {
    bool folder = false;
    g_log.push_back("sync " + NamedDescriptor(descriptor, &folder));
    if (!folder && g_file_sync_error != 0) {
      errno = g_file_sync_error;
      return -1;
    }
    return g_real_calls.fsync(descriptor);
  };
  calls.start_writes = [](int descriptor) {
    bool folder = false;
    g_log.push_back("start " + NamedDescriptor(descriptor, &folder));
    return g_real_calls.start_writes(descriptor);
  };
  calls.syncfs = [](int descriptor) {
    bool folder = false;
    g_log.push_back("syncfs " + NamedDescriptor(descriptor, &folder));
    if (g_syncfs_error != 0) {
      errno = g_syncfs_error;
      return -1;
    }
    return g_real_calls.syncfs(descriptor);
  };
  calls.rename = [](int from_folder, const char* from, int to_folder,
                    const char* to) {
    g_log.push_back("rename " + Named(to, false));
    if (g_rename_error != 0) {
      errno = g_rename_error;
      return -1;
    }
    return g_real_calls.rename(from_folder, from, to_folder, to);
  };
  return calls;
}

class DurabilityTest : public HookedCallsTest {
 protected:
  DurabilityTest() {
    g_log.clear();
    g_file_sync_error = 0;
    g_rename_error = 0;
    g_syncfs_error = 0;
    ActiveSystemCalls() = LoggingCalls();
    area_.MakeFolder("D");
    area_.MakeFolder("E");
  }

  std::unique_ptr<Replacement> Replacing(const std::string& name,
                                         Durability durability,
                                         const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    EXPECT_TRUE(files().Replace(Path(name), durability, &file).ok()) << name;
    if (file != nullptr) {
      EXPECT_TRUE(file->Append(bytes).ok()) << name;
    }
    return file;
  }
};

// A durable file is on disk before its new name is, and its folder right
// after; a scratch file and a device are never synced.
TEST_F(DurabilityTest, ADurableCommitSyncsTheFileThenRenamesThenTheFolder) {
  Put("D/F", "old");
  ASSERT_TRUE(Replacing("D/F", Durability::kDurable, "new")->Commit().ok());
  EXPECT_THAT(g_log, ElementsAre("sync F", "rename F", "sync D/"));
  EXPECT_EQ(Get("D/F"), "new");

  g_log.clear();
  ASSERT_TRUE(Replacing("D/S", Durability::kScratch, "s")->Commit().ok());
  std::unique_ptr<Replacement> device;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &device).ok());
  ASSERT_TRUE(device->Sync().ok());
  ASSERT_TRUE(device->Commit().ok());
  EXPECT_THAT(g_log, ElementsAre("rename S"));
}

// A group large enough is made durable with one sync of its file system,
// before any of its names is put in place, and each folder once after;
// a smaller group, or one with a file that is not finished, durable and
// unsynced, is synced a file at a time. A failed sync of the file system
// is the first file's and leaves every old content in place.
TEST_F(DurabilityTest, OneSyncOfTheFileSystemForALargeGroup) {
  const std::size_t large = PosixFileSystem::kOneSyncForGroupsOf;
  struct Case {
    const char* what;
    std::size_t size;
    int unfinished;  // the index of one not finished, or -1
    Durability durability;
    int syncfs_error;
    bool one_sync;
  };
  const Case cases[] = {
      {"large", large, -1, Durability::kDurable, 0, true},
      {"one too few", large - 1, -1, Durability::kDurable, 0, false},
      {"one unfinished", large, 3, Durability::kDurable, 0, false},
      {"scratch", large, -1, Durability::kScratch, 0, false},
      {"syncfs fails", large, -1, Durability::kDurable, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Replacement>> group;
    std::vector<Replacement*> members;
    for (std::size_t i = 0; i < c.size; ++i) {
      const std::string name = Numbered(i % 2 == 0 ? "D/F" : "E/F", i);
      Put(name, "old");
      group.push_back(Replacing(name, c.durability, Numbered("new", i)));
      ASSERT_NE(group.back(), nullptr);
      if (static_cast<int>(i) != c.unfinished) {
        ASSERT_TRUE(group.back()->Finish().ok());
      }
      members.push_back(group.back().get());
    }
    g_log.clear();
    g_syncfs_error = c.syncfs_error;
    std::size_t failed = 99;
    const Status synced = files().SyncAll(members, &failed);
    g_syncfs_error = 0;
    const auto syncfs_calls = static_cast<std::size_t>(std::count_if(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("syncfs "); }));
    const auto file_syncs = static_cast<std::size_t>(std::count_if(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("sync F"); }));
    EXPECT_EQ(syncfs_calls, c.one_sync ? 1U : 0U);
    const bool durable = c.durability == Durability::kDurable;
    EXPECT_EQ(file_syncs, c.one_sync || !durable ? 0U : c.size);
    EXPECT_TRUE(std::none_of(
        g_log.begin(), g_log.end(),
        [](const std::string& line) { return line.starts_with("rename "); }));
    if (c.syncfs_error != 0) {
      EXPECT_EQ(OutcomeOf(synced),
                (Outcome{IoStatus::kDeviceError, Refusal::kNone, EIO}));
      EXPECT_EQ(failed, 0U);
      group.clear();
      for (std::size_t i = 0; i < c.size; ++i) {
        EXPECT_EQ(Get(Numbered(i % 2 == 0 ? "D/F" : "E/F", i)), "old");
      }
      EXPECT_THAT(PendingTemporaries(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(synced.ok());
    g_log.clear();
    for (const std::unique_ptr<Replacement>& file : group) {
      ASSERT_TRUE(file->Commit().ok());
    }
    files().SyncFolders();
    // Synced with the file system, a commit only renames; the folders
    // follow once each.
    if (c.one_sync) {
      ASSERT_EQ(g_log.size(), c.size + 2);
      for (std::size_t i = 0; i < c.size; ++i) {
        EXPECT_THAT(g_log[i], ::testing::StartsWith("rename F"));
      }
      EXPECT_THAT(std::vector<std::string>(g_log.end() - 2, g_log.end()),
                  ::testing::UnorderedElementsAre("sync D/", "sync E/"));
    }
    for (std::size_t i = 0; i < c.size; ++i) {
      EXPECT_EQ(Get(Numbered(i % 2 == 0 ? "D/F" : "E/F", i)),
                Numbered("new", i));
    }
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
  }
}

// The folder a synced file was renamed in is the one SyncFolders syncs,
// even where a swap has since put another folder at its path.
TEST_F(DurabilityTest, SyncFoldersSyncsTheFolderTheRenameWentThrough) {
  Put("D/F", "old");
  std::unique_ptr<Replacement> file =
      Replacing("D/F", Durability::kDurable, "new");
  ASSERT_TRUE(file->Finish().ok());
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Commit().ok());
  ASSERT_EQ(rename(Path("D").c_str(), Path("MOVED").c_str()), 0);
  area_.MakeFolder("D");
  g_log.clear();
  files().SyncFolders();
  EXPECT_THAT(g_log, ElementsAre("sync MOVED/"));
  EXPECT_EQ(Get("MOVED/F"), "new");
  files().SyncFolders();  // nothing left to sync
  EXPECT_THAT(g_log, ElementsAre("sync MOVED/"));
}

// A failed sync or rename leaves the old content and no temporary, and
// says what the system said, whether the replacement still held its
// descriptor or let it go in Finish.
TEST_F(DurabilityTest, AFailedSyncOrRenameLeavesTheOldContent) {
  Put("D/F", "old");
  struct Case {
    int sync_error;
    int rename_error;
    bool synced_ahead;
    Outcome outcome;
  };
  const Case cases[] = {
      {EIO, 0, false, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
      {ENOSPC, 0, false, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {EDQUOT, 0, false, {IoStatus::kNoSpace, Refusal::kNone, EDQUOT}},
      {ENOSPC, 0, true, {IoStatus::kNoSpace, Refusal::kNone, ENOSPC}},
      {0, EIO, false, {IoStatus::kDeviceError, Refusal::kNone, EIO}},
      {0, EXDEV, true, {IoStatus::kOther, Refusal::kNone, EXDEV}},
  };
  for (const bool finished : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          std::to_string(c.sync_error) + " " + std::to_string(c.rename_error) +
          " " + std::to_string(c.synced_ahead) + (finished ? " finished" : ""));
      std::unique_ptr<Replacement> file =
          Replacing("D/F", Durability::kDurable, "new");
      // Finished, the file is synced and renamed by name.
      if (finished) {
        ASSERT_TRUE(file->Finish().ok());
      }
      g_file_sync_error = c.sync_error;
      g_rename_error = c.rename_error;
      const Status status = c.synced_ahead ? file->Sync() : file->Commit();
      const Status failed =
          status.ok() && c.synced_ahead ? file->Commit() : status;
      g_file_sync_error = 0;
      g_rename_error = 0;
      EXPECT_EQ(OutcomeOf(failed), c.outcome);
      EXPECT_EQ(failed.path, Path("D/F"));
      file.reset();
      EXPECT_EQ(Get("D/F"), "old");
      EXPECT_THAT(Names("D"), ElementsAre("F"));
      EXPECT_THAT(PendingTemporaries(), IsEmpty());
    }
  }
}

// Synced ahead, a group's files are only renamed by Commit (a file sync
// would fail here), and their folders wait for SyncFolders, which syncs
// each once; a file system destroyed syncs the folders it still owes.
TEST_F(DurabilityTest, SyncedAheadCommitsLeaveTheFoldersToSyncFolders) {
  std::vector<std::unique_ptr<Replacement>> group;
  for (const char* name : {"D/A", "D/B", "E/C"}) {
    group.push_back(Replacing(name, Durability::kDurable, name));
  }
  for (const auto& file : group) {
    ASSERT_TRUE(file->Sync().ok());
  }
  g_log.clear();
  g_file_sync_error = EIO;
  for (const auto& file : group) {
    ASSERT_TRUE(file->Commit().ok());
  }
  EXPECT_THAT(g_log, ElementsAre("rename A", "rename B", "rename C"));
  EXPECT_EQ(Get("E/C"), "E/C");
  g_log.clear();
  files().SyncFolders();
  EXPECT_THAT(g_log, ElementsAre("sync D/", "sync E/"));
  g_log.clear();
  files().SyncFolders();
  EXPECT_THAT(g_log, IsEmpty());

  g_file_sync_error = 0;
  {
    PosixFileSystem other;
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(other.Replace(Path("E/X"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Sync().ok());
    ASSERT_TRUE(file->Commit().ok());
    g_log.clear();
  }
  EXPECT_THAT(g_log, ElementsAre("sync E/"));
}

// The first Sync of a group starts the disk writes of every durable
// replacement open and waiting, then waits for its own file; the later
// ones wait only for theirs, their data already on its way. Scratch files,
// devices and a replacement alone start nothing.
TEST_F(DurabilityTest, TheFirstSyncOfAGroupStartsTheWritesOfAll) {
  std::unique_ptr<Replacement> a = Replacing("D/A", Durability::kDurable, "a");
  std::unique_ptr<Replacement> b = Replacing("D/B", Durability::kDurable, "b");
  std::unique_ptr<Replacement> c = Replacing("E/C", Durability::kDurable, "c");
  std::unique_ptr<Replacement> scratch =
      Replacing("D/S", Durability::kScratch, "s");
  std::unique_ptr<Replacement> device;
  ASSERT_TRUE(files().Replace("/dev/null", Durability::kDurable, &device).ok());
  g_log.clear();
  ASSERT_TRUE(b->Sync().ok());
  ASSERT_EQ(g_log.size(), 4U);
  EXPECT_THAT(std::set<std::string>(g_log.begin(), g_log.begin() + 3),
              ElementsAre("start A", "start B", "start C"));
  EXPECT_EQ(g_log[3], "sync B");
  g_log.clear();
  ASSERT_TRUE(a->Sync().ok());
  ASSERT_TRUE(b->Sync().ok());  // synced already
  ASSERT_TRUE(scratch->Sync().ok());
  std::unique_ptr<Replacement> late =
      Replacing("D/L", Durability::kDurable, "l");
  ASSERT_TRUE(late->Sync().ok());
  ASSERT_TRUE(c->Sync().ok());
  EXPECT_THAT(g_log, ElementsAre("sync A", "sync L", "sync C"));
  for (const auto* file : {&a, &b, &c, &scratch, &late, &device}) {
    ASSERT_TRUE((*file)->Commit().ok());
  }
  EXPECT_EQ(Get("E/C"), "c");
}

// --- Replaced files let go on the file system's threads -------------------

std::mutex g_events_mutex;
std::vector<std::string> g_events;  // from every thread, in order
std::atomic<bool> g_release_held = false;
pthread_t g_test_thread{};

void Event(const std::string& event) {
  const std::lock_guard lock(g_events_mutex);
  g_events.push_back(event);
}

std::vector<std::string> Events() {
  const std::lock_guard lock(g_events_mutex);
  return g_events;
}

void ClearEvents() {
  const std::lock_guard lock(g_events_mutex);
  g_events.clear();
}

// Closes a replaced file once the hold is lifted (5 s at most, so that a
// test that forgets cannot hang), noting what it held and where.
int RecordingRelease(int descriptor) {
  for (int waited = 0; g_release_held.load() && waited < 5000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct stat status {};
  const bool known = fstat(descriptor, &status) == 0;
  Event("release inode " + std::to_string(known ? status.st_ino : 0) +
        " links " + std::to_string(known ? status.st_nlink : 99) +
        (pthread_equal(pthread_self(), g_test_thread) != 0 ? " on the test"
                                                           : ""));
  return g_real_calls.release_replaced(descriptor);
}

class ReleaseTest : public HookedCallsTest {
 protected:
  ReleaseTest() {
    ClearEvents();
    g_release_held = false;
    g_test_thread = pthread_self();
    ActiveSystemCalls().release_replaced = RecordingRelease;
  }
  ~ReleaseTest() override { g_release_held = false; }

  ino_t InodeOf(const std::string& name) {
    struct stat status {};
    EXPECT_EQ(lstat(Path(name).c_str(), &status), 0) << name;
    return status.st_ino;
  }

  // Replaces `name` with `bytes` through `files`, whole.
  void Replaced(PosixFileSystem& files, const std::string& name,
                const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files.Replace(Path(name), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append(bytes).ok());
    ASSERT_TRUE(file->Commit().ok());
  }

  // The files that the first 16 renames of `files` replace are freed by
  // the renames: a run of a few headers starts no thread.
  void PastTheFirstRenames(PosixFileSystem& files) {
    Put("FIRST", "old");
    for (int i = 0; i < 16; ++i) {
      Replaced(files, "FIRST", "new");
    }
    EXPECT_THAT(Events(), IsEmpty());
  }
};

// The rename leaves the file it replaced held, without a name, until a
// thread of the file system's closes it; all are let go before the file
// system ends. A new name replaces nothing; with no releasing thread, or
// below a descriptor limit of 1024, the rename frees the old file itself.
TEST_F(ReleaseTest, AReplacedFileIsLetGoOnAThreadOfItsOwn) {
  struct Case {
    const char* what;
    int threads;
    rlim_t descriptor_limit;  // 0: as it is
    bool released;
  };
  const Case cases[] = {
      {"four threads", 4, 0, true},
      {"one thread", 1, 0, true},
      {"no thread", 0, 0, false},
      {"a descriptor limit of 512", 4, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("OLD", "old");
    const ino_t old_inode = InodeOf("OLD");
    ClearEvents();
    const std::size_t descriptors = OpenDescriptorCount();
    {
      std::optional<DescriptorLimit> limit;
      if (c.descriptor_limit != 0) {
        limit.emplace(c.descriptor_limit);
      }
      PosixFileSystem files;
      files.SetReleasingThreads(c.threads);
      PastTheFirstRenames(files);
      Replaced(files, "OLD", "new");
      Replaced(files, "NEW", "new");
    }
    EXPECT_EQ(Get("OLD"), "new");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (c.released) {
      EXPECT_THAT(Events(),
                  ElementsAre("release inode " + std::to_string(old_inode) +
                              " links 0"));
    } else {
      EXPECT_THAT(Events(), IsEmpty());
    }
    ASSERT_EQ(unlink(Path("NEW").c_str()), 0);
  }
}

enum class FullAt { kNothing, kWrite, kCreation };
std::atomic<FullAt> g_full_at = FullAt::kNothing;

// The call armed in g_full_at fails once with ENOSPC and lifts the hold
// on the releasing thread; every write and creation is noted.
bool FullDiskOnCue(Call call) {
  const FullAt at = call == Call::kWrite      ? FullAt::kWrite
                    : call == Call::kMkostemp ? FullAt::kCreation
                                              : FullAt::kNothing;
  if (at == FullAt::kNothing) {
    return false;
  }
  FullAt armed = at;
  if (g_full_at.compare_exchange_strong(armed, FullAt::kNothing)) {
    Event("full");
    g_release_held = false;
    errno = ENOSPC;
    return true;
  }
  Event(at == FullAt::kWrite ? "write" : "creation");
  return false;
}

// A full disk may be replaced files not yet let go: the header's write,
// COUNT's rewrite or the temporary's creation that met it waits for all
// of them and is tried once more. With none waiting, the full disk is
// reported at once.
TEST_F(ReleaseTest, AFullDiskWaitsForTheReplacedFilesAndTriesAgain) {
  struct Case {
    const char* what;
    FullAt at;
    bool released_first;
  };
  const Case cases[] = {
      {"a header's write", FullAt::kWrite, true},
      {"COUNT's rewrite", FullAt::kWrite, true},
      {"a temporary's creation", FullAt::kCreation, true},
      {"a header's write, nothing waiting", FullAt::kWrite, false},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    SCOPED_TRACE(what);
    const bool count = what.starts_with("COUNT");
    ClearEvents();
    Put("OLD", "old");
    PosixFileSystem files;
    std::unique_ptr<ScratchFile> scratch;
    if (count) {
      ASSERT_TRUE(files.OpenScratch(Path("COUNT"), &scratch).ok());
    }
    if (c.released_first) {
      PastTheFirstRenames(files);
      g_release_held = true;
      Replaced(files, "OLD", "new");  // its release waits for the hold
    }
    ActiveSystemCalls() = HookedCalls<FullDiskOnCue>();
    ActiveSystemCalls().release_replaced = RecordingRelease;
    ClearEvents();
    g_full_at = c.at;
    Status status;
    std::unique_ptr<Replacement> file;
    if (count) {
      status = scratch->Rewrite("numbers");
    } else {
      status = files.Replace(Path("HED"), Durability::kDurable, &file);
      if (status.ok()) {
        status = file->Append("header");
      }
    }
    ActiveSystemCalls() = g_real_calls;
    ActiveSystemCalls().release_replaced = RecordingRelease;
    if (!c.released_first) {
      EXPECT_EQ(OutcomeOf(status),
                (Outcome{IoStatus::kNoSpace, Refusal::kNone, ENOSPC}));
      EXPECT_THAT(Events(), ElementsAre("creation", "full"));
      continue;
    }
    ASSERT_TRUE(status.ok());
    // The failed call, the release it waited for, the same call again.
    const std::vector<std::string> events = Events();
    const auto full = std::find(events.begin(), events.end(), "full");
    ASSERT_GE(events.end() - full, 3) << testing::PrintToString(events);
    EXPECT_TRUE(full[1].starts_with("release inode ")) << full[1];
    EXPECT_EQ(full[2], c.at == FullAt::kWrite ? "write" : "creation");
    if (file != nullptr) {
      ASSERT_TRUE(file->Commit().ok());
      EXPECT_EQ(Get("HED"), "header");
      ASSERT_EQ(unlink(Path("HED").c_str()), 0);
    } else {
      EXPECT_EQ(Get("COUNT"), "numbers");
    }
  }
}

int g_calls_before_throw = 0;

bool ThrowOnCue(Call /*call*/) {
  if (g_calls_before_throw > 0 && --g_calls_before_throw == 0) {
    throw std::bad_alloc();
  }
  return false;
}

// Running out of memory at any moment, even from inside a system call,
// leaves no temporary, no descriptor, no entry in the handler's table and
// no signal held.
TEST_F(HookedCallsTest, AnExceptionAtAnyCallLeavesNothingBehind) {
  area_.MakeFolder("D");
  Put("D/OLD", "old");
  ASSERT_EQ(chmod(Path("D/OLD").c_str(), 0640), 0);
  (void)setxattr(Path("D/OLD").c_str(), "user.origin", "nightly", 7, 0);
  Put("D/SECOND", "old");
  const std::size_t descriptors = OpenDescriptorCount();
  ActiveSystemCalls() = HookedCalls<ThrowOnCue>();
  const auto nothing_left = [&] {
    EXPECT_THAT(Names("D"), ElementsAre("OLD", "SECOND"));
    EXPECT_EQ(Get("D/OLD"), "old");
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(UndoingSignalsHeld());
  };

  struct Case {
    std::string path;
    Durability durability;
  };
  const Case cases[] = {
      {Path("D/OLD"), Durability::kDurable},
      {Path("D/NEW"), Durability::kScratch},
      {"/dev/null", Durability::kDurable},
  };
  // Each round on a file system of its own, so that every folder is
  // walked anew and the folders it keeps go with it.
  for (const Case& c : cases) {
    bool threw = true;
    for (int cue = 1; threw && cue < 50; ++cue) {
      SCOPED_TRACE(c.path + " " + std::to_string(cue));
      {
        PosixFileSystem files;
        g_calls_before_throw = cue;
        try {
          // A second durable replacement open makes the Sync a group's.
          std::unique_ptr<Replacement> second;
          std::unique_ptr<Replacement> file;
          ASSERT_TRUE(
              files.Replace(Path("D/SECOND"), Durability::kDurable, &second)
                  .ok());
          ASSERT_TRUE(files.Replace(c.path, c.durability, &file).ok());
          ASSERT_TRUE(file->Append("new").ok());
          ASSERT_TRUE(file->Sync().ok());
          threw = false;
        } catch (const std::bad_alloc&) {
        }
        g_calls_before_throw = 0;
      }
      nothing_left();
    }
    EXPECT_FALSE(threw);
  }

  bool threw = true;
  for (int cue = 1; threw && cue < 50; ++cue) {
    SCOPED_TRACE(cue);
    {
      PosixFileSystem files;
      g_calls_before_throw = cue;
      try {
        std::unique_ptr<Reader> reader;
        ASSERT_TRUE(files.OpenForReading(Path("D/OLD"), &reader).ok());
        char buffer[16];
        std::size_t count = 0;
        ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
        threw = false;
      } catch (const std::bad_alloc&) {
      }
      g_calls_before_throw = 0;
    }
    nothing_left();
  }
  EXPECT_FALSE(threw);
}

// --- Signals and the standard descriptors ----------------------------------

// How a child process is stopped in the test below.
enum class Stop {
  kSignal,             // the signal sent to the process
  kSignalOtherThread,  // sent to a thread that only waits
  kFaultOtherThread,   // that thread writes where it may not
  kAbortOtherThread,   // that thread calls abort()
};

// Every signal that ends a process removes every temporary (a finished
// one too) and the lock file, says on the standard error what stopped the
// run, with the note set last, and ends the process by that signal, also
// when it lands on another thread than the one that replaces, or is a
// fault of that thread.
TEST_F(PosixFileSystemTest, AStoppingSignalRemovesEveryTemporary) {
  Put("HED", "old header");
  Put("COUNT", "old count");
  struct Case {
    int signal_number;
    Stop stop;
    const char* note;  // the last of two notes, or nullptr: none set
    std::string line;
  };
  const std::vector<Case> cases = {
      {SIGINT, Stop::kSignal, nullptr, "dirhead: stopped by SIGINT\n"},
      {SIGTERM, Stop::kSignal, "writing area/DIR7.HED",
       "dirhead: stopped by SIGTERM; writing area/DIR7.HED\n"},
      {SIGHUP, Stop::kSignal, "", "dirhead: stopped by SIGHUP\n"},
      {SIGQUIT, Stop::kSignal, nullptr, "dirhead: stopped by SIGQUIT\n"},
      {SIGUSR1, Stop::kSignal, nullptr, "dirhead: stopped by SIGUSR1\n"},
      {SIGUSR2, Stop::kSignal, nullptr, "dirhead: stopped by SIGUSR2\n"},
      {SIGALRM, Stop::kSignal, nullptr, "dirhead: stopped by SIGALRM\n"},
      {SIGVTALRM, Stop::kSignal, nullptr, "dirhead: stopped by SIGVTALRM\n"},
      {SIGPROF, Stop::kSignal, nullptr, "dirhead: stopped by SIGPROF\n"},
      {SIGXCPU, Stop::kSignal, nullptr, "dirhead: stopped by SIGXCPU\n"},
      {SIGIO, Stop::kSignal, nullptr, "dirhead: stopped by SIGIO\n"},
      {SIGRTMIN + 2, Stop::kSignal, nullptr,
       "dirhead: stopped by SIGRTMIN+2\n"},
      {SIGTERM, Stop::kSignalOtherThread, "n",
       "dirhead: stopped by SIGTERM; n\n"},
      {SIGHUP, Stop::kSignalOtherThread, nullptr,
       "dirhead: stopped by SIGHUP\n"},
      {SIGSEGV, Stop::kFaultOtherThread, "writing area/DIR7.HED",
       "dirhead: stopped by SIGSEGV; writing area/DIR7.HED\n"},
      {SIGABRT, Stop::kAbortOtherThread, nullptr,
       "dirhead: stopped by SIGABRT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const std::string error_path = ::testing::TempDir() + "dirhead-stop-line";
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      // No core file lands in the area, whatever the signal.
      prctl(PR_SET_DUMPABLE, 0);
      const int error_output =
          open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error_output < 0 || dup2(error_output, STDERR_FILENO) < 0 ||
          chdir(folder().c_str()) != 0) {
        _exit(2);
      }
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      for (int number = 1; number < NSIG; ++number) {
        sigaction(number, &default_action, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      PosixFileSystem files;
      PosixConsole console;
      std::vector<std::unique_ptr<Replacement>> open(4);
      if (!files.LockWorkingFolder().ok() ||
          !files.Replace(Path("HED"), Durability::kDurable, &open[0]).ok() ||
          !files.Replace(Path("NEW"), Durability::kDurable, &open[1]).ok() ||
          !files.Replace(Path("COUNT"), Durability::kScratch, &open[2]).ok() ||
          !files.Replace(Path("DONE"), Durability::kDurable, &open[3]).ok()) {
        _exit(2);
      }
      for (const auto& file : open) {
        (void)file->Append("new");
      }
      (void)open[3]->Finish();
      if (c.note != nullptr) {
        console.SetStopNote("an earlier note, longer than the last");
        console.SetStopNote(c.note);
      }
      std::thread waiting([&] {
        const pid_t thread = gettid();
        (void)write(ready[1], &thread, sizeof thread);
        char byte = 0;
        (void)read(go[0], &byte, 1);
        if (c.stop == Stop::kFaultOtherThread) {
          // A page nobody may touch: a real fault, which no sanitizer
          // takes for an error of its own first.
          void* page = mmap(nullptr, 4096, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          *static_cast<volatile int*>(page) = 1;
        } else if (c.stop == Stop::kAbortOtherThread) {
          std::abort();
        }
        for (;;) {
          pause();
        }
      });
      for (;;) {
        pause();
      }
    }
    close(ready[1]);
    close(go[0]);
    pid_t thread = 0;
    ASSERT_EQ(read(ready[0], &thread, sizeof thread),
              static_cast<ssize_t>(sizeof thread));
    close(ready[0]);
    EXPECT_EQ(Names().size(), 7U);  // four temporaries and the lock file
    if (c.stop == Stop::kSignalOtherThread) {
      ASSERT_EQ(syscall(SYS_tgkill, child, thread, c.signal_number), 0);
    } else if (c.stop == Stop::kSignal) {
      ASSERT_EQ(kill(child, c.signal_number), 0);
    }
    (void)write(go[1], "g", 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << status;
    EXPECT_THAT(Names(), ElementsAre("COUNT", "HED"));
    EXPECT_EQ(Get("HED"), "old header");
    std::ifstream error_output(error_path, std::ios::binary);
    std::string written;
    std::string line;
    while (std::getline(error_output, line)) {
      // Under an emulator (qemu, for another processor) the emulator adds
      // its own line about a signal that dumps core.
      if (!line.starts_with("qemu: ")) {
        written += line + "\n";
      }
    }
    EXPECT_EQ(written, c.line);
    unlink(error_path.c_str());
  }
}

// The processors a run may use, from what /proc/self/cgroup and the
// cgroup files say.
TEST(ProcessorsTest, AffinityCappedByTheCgroupQuota) {
  struct Case {
    const char* what;
    int affinity;
    std::string cgroups;
    std::map<std::string, std::string> files;
    int processors;
  };
  const std::string v2 = "/sys/fs/cgroup";
  const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct";
  const Case cases[] = {
      {"no cgroup file of any use", 8, "", {}, 8},
      {"v2 without a limit",
       8,
       "0::/user.slice\n",
       {{v2 + "/user.slice/cpu.max", "max 100000\n"}},
       8},
      {"v2 quota rounded up",
       8,
       "0::/app\n",
       {{v2 + "/app/cpu.max", "150000 100000\n"}},
       2},
      {"v2 quota above the mask",
       4,
       "0::/app\n",
       {{v2 + "/app/cpu.max", "800000 100000\n"}},
       4},
      {"v2 limit further up",
       16,
       "0::/a/b/c\n",
       {{v2 + "/a/b/c/cpu.max", "max 100000\n"},
        {v2 + "/a/cpu.max", "300000 100000\n"},
        {v2 + "/cpu.max", "max 100000\n"}},
       3},
      {"v2 the tightest on the way",
       16,
       "0::/a/b\n",
       {{v2 + "/a/b/cpu.max", "500000 100000"},
        {v2 + "/a/cpu.max", "200000 100000"}},
       2},
      {"v2 at the root", 8, "0::/\n", {{v2 + "/cpu.max", "100000 100000"}}, 1},
      {"v2 a quota below one processor",
       8,
       "0::/x\n",
       {{v2 + "/x/cpu.max", "5000 100000"}},
       1},
      {"v2 nonsense", 8, "0::/x\n", {{v2 + "/x/cpu.max", "lots 100000"}}, 8},
      {"v2 a zero period", 8, "0::/x\n", {{v2 + "/x/cpu.max", "100000 0"}}, 8},
      {"v1 quota",
       8,
       "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/\n",
       {{v1 + "/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {v1 + "/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a quota",
       8,
       "4:cpu,cpuacct:/docker/abc\n",
       {{v1 + "/docker/abc/cpu.cfs_quota_us", "-1\n"},
        {v1 + "/docker/abc/cpu.cfs_period_us", "100000\n"}},
       8},
      {"v1 controller of another name",
       8,
       "4:cpuacct:/x\n",
       {{"/sys/fs/cgroup/cpuacct/x/cpu.cfs_quota_us", "100000"},
        {"/sys/fs/cgroup/cpuacct/x/cpu.cfs_period_us", "100000"}},
       8},
      {"v1 and v2 side by side",
       8,
       "4:cpu:/a\n0::/b\n",
       {{"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "400000"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000"},
        {v2 + "/b/cpu.max", "200000 100000"}},
       2},
      {"an affinity of none", 0, "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&](const std::string& path) {
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::nullopt
                                    : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(AllowedProcessors(c.affinity, c.cgroups, read), c.processors);
  }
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

// A standard output closed at the start gets /dev/null, read-only: no
// file opened later lands on descriptor 1, and writing to it still fails.
TEST(PosixProcessTest, AClosedStandardOutputGetsDevNullReadOnly) {
  const pid_t child = fork();
  if (child == 0) {
    close(STDOUT_FILENO);
    const PosixFileSystem files;
    struct stat output {};
    struct stat null {};
    if (fstat(STDOUT_FILENO, &output) != 0 || stat("/dev/null", &null) != 0 ||
        output.st_rdev != null.st_rdev ||
        (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
      _exit(2);
    }
    PosixConsole console;
    const Status status = console.Write("lost");
    _exit(status.code == IoStatus::kDeviceError && status.system_error == EBADF
              ? 0
              : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- PosixConsole -----------------------------------------------------------

// Runs `write` with the standard descriptor `standard` on `descriptor`,
// and puts it back before anything is checked.
Status Redirected(int standard, int descriptor,
                  const std::function<Status()>& write) {
  std::fflush(nullptr);
  const int saved = dup(standard);
  dup2(descriptor, standard);
  Status status = write();
  dup2(saved, standard);
  close(saved);
  return status;
}

TEST(PosixConsoleTest, AFailedWriteIsADeviceErrorWithItsErrno) {
  const PosixFileSystem files;  // a closed pipe is an error, not a death
  PosixConsole console;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  const Outcome broken = {IoStatus::kDeviceError, Refusal::kNone, EPIPE};
  EXPECT_EQ(OutcomeOf(Redirected(STDOUT_FILENO, pipe_ends[1],
                                 [&] { return console.Write("x"); })),
            broken);
  EXPECT_EQ(OutcomeOf(Redirected(STDERR_FILENO, pipe_ends[1],
                                 [&] { return console.WriteError("x"); })),
            broken);
  close(pipe_ends[1]);
}

// A standard output handed over non-blocking is waited for, however slow
// its reader: every byte arrives.
TEST(PosixConsoleTest, ANonBlockingOutputIsWaitedFor) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  std::string bytes;
  for (int i = 0; bytes.size() < (1U << 20); ++i) {
    bytes += std::to_string(i) + "\r\n";
  }
  PosixConsole console;
  const Status status = Redirected(STDOUT_FILENO, pipe_ends[1],
                                   [&] { return console.Write(bytes); });
  close(pipe_ends[1]);
  reader.join();
  close(pipe_ends[0]);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

}  // namespace
}  // namespace dirhead::posix
