// For the POSIX platform's tests alone: a scratch area with a
// PosixFileSystem of its own, the fixture built on it, the outcomes a
// refusal is compared by, and the system-call table that fails on cue.
#ifndef DIRHEAD_PLATFORM_POSIX_TEST_AREA_H_
#define DIRHEAD_PLATFORM_POSIX_TEST_AREA_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/file_system.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {

constexpr uid_t kNobody = 65534;

// The names in a folder, without "." and "..", sorted.
inline std::vector<std::string> SortedNames(const std::string& folder) {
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

// `name` and a number, built by appending: g++ 12 at -O3 warns falsely of
// overlapping copies where a one-letter literal is put before a number.
inline std::string Numbered(std::string name, std::size_t number) {
  name += std::to_string(number);
  return name;
}

inline std::size_t OpenDescriptorCount() {
  return SortedNames("/proc/self/fd").size();
}

// A scratch folder of its own under the test's temporary folder, and a
// PosixFileSystem; the folder goes with everything in it.
class ScratchArea {
 public:
  ScratchArea() {
    std::string pattern = ::testing::TempDir() + "dirhead-posix-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no scratch folder: " << std::strerror(errno);
    }
    folder_ = pattern + "/";
  }
  ~ScratchArea() {
    // A folder left behind fails no test.
    (void)std::system(
        ("chmod -R u+w '" + folder_ + "' 2>/dev/null; rm -rf '" + folder_ + "'")
            .c_str());
  }
  ScratchArea(const ScratchArea&) = delete;
  ScratchArea& operator=(const ScratchArea&) = delete;

  FileSystem& files() { return files_; }
  PosixFileSystem& posix() { return files_; }
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) { return folder_ + name; }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void MakeFolder(const std::string& name) {
    EXPECT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
  }
  void MakeReadOnly(const std::string& name) {
    struct stat status {};
    ASSERT_EQ(stat(Path(name).c_str(), &status), 0) << name;
    ASSERT_EQ(chmod(Path(name).c_str(), status.st_mode & 07555), 0) << name;
  }
  std::vector<std::string> Names(const std::string& folder) {
    return SortedNames(folder_ + folder);
  }

 private:
  std::string folder_;
  PosixFileSystem files_;
};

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

  ScratchArea area_;
};

// What a call came to, as far as a test of its refusals looks.
struct Outcome {
  IoStatus code = IoStatus::kOk;
  Refusal refusal = Refusal::kNone;
  int system_error = 0;

  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "{code " << static_cast<int>(outcome.code) << ", refusal "
             << static_cast<int>(outcome.refusal) << ", errno "
             << outcome.system_error << "}";
}

inline Outcome OutcomeOf(const Status& status) {
  return {status.code, status.refusal, status.system_error};
}

constexpr Outcome kFine = {};

inline Outcome Refused(Refusal refusal, int system_error = 0) {
  return {IoStatus::kAccessDenied, refusal, system_error};
}

// Opens `path` for reading and releases it again.
inline Status TryReading(FileSystem& files, const std::string& path) {
  std::unique_ptr<Reader> reader;
  Status status = files.OpenForReading(path, &reader);
  EXPECT_EQ(status.ok(), reader != nullptr) << path;
  return status;
}

// Starts replacing `path` and drops the replacement again.
inline Status TryReplacing(FileSystem& files, const std::string& path) {
  std::unique_ptr<Replacement> file;
  Status status = files.Replace(path, Durability::kDurable, &file);
  EXPECT_EQ(status.ok(), file != nullptr) << path;
  return status;
}

// Opens `path` as the scratch file and closes it again.
inline Status TryScratch(FileSystem& files, const std::string& path) {
  std::unique_ptr<ScratchFile> scratch;
  Status status = files.OpenScratch(path, &scratch);
  EXPECT_EQ(status.ok(), scratch != nullptr) << path;
  return status;
}

// Field 22 of /proc/self/stat, read apart from the platform's own reading.
inline unsigned long long StartTimeOfThisProcess() {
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

// Every extended attribute of a file, ACLs among them, byte for byte.
inline std::map<std::string, std::string> AttributesOf(
    const std::string& path) {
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

inline SystemCalls g_real_calls{};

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
  kLseek,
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
      .lseek = [](int descriptor, off_t offset, int whence) -> off_t {
        return Fail(Call::kLseek)
                   ? -1
                   : g_real_calls.lseek(descriptor, offset, whence);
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

inline Call g_failing_call = Call::kOpen;
inline int g_failure = 0;

inline bool FailOnCue(Call call) {
  if (g_failure != 0 && call == g_failing_call) {
    errno = g_failure;
    return true;
  }
  return false;
}

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_TEST_AREA_H_
