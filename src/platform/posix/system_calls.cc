#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>

namespace dirhead::posix {
namespace {

int OpenPath(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

int OpenInFolder(int folder, const char* name, int flags, mode_t mode) {
  return openat(folder, name, flags, mode);
}

// mkostemp relative to a folder: the "XXXXXX" at the end of `name` made
// into letters and digits until a new file of that name can be created.
int MakeTemporary(int folder, char* name, int flags, mode_t mode) {
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::size_t length = std::strlen(name);
  if (length < 6) {
    errno = EINVAL;
    return -1;
  }
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The name before the letters carries the writer's pid and start, which
  // tells two processes apart as well as asking for the pid would.
  std::uint64_t state =
      static_cast<std::uint64_t>(now.tv_nsec) ^
      (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
      std::hash<std::string_view>()(std::string_view(name, length - 6)) ^
      counter.fetch_add(0x9E3779B97F4A7C15ULL);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // splitmix64: spread over every letter.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31;
    for (std::size_t i = length - 6; i < length; ++i) {
      name[i] = kLetters[mixed % kLetters.size()];
      mixed /= kLetters.size();
    }
    const int descriptor = openat(
        folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | flags, mode);
    if (descriptor >= 0 || errno != EEXIST) {
      return descriptor;
    }
  }
  errno = EEXIST;
  return -1;
}

int StartWrites(int descriptor) {
#ifdef SYNC_FILE_RANGE_WRITE
  return sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)descriptor;  // nothing to start where the system has no call for it
  return 0;
#endif
}

int SetAttribute(int descriptor, const char* name, const void* value,
                 std::size_t size, int flags) {
#ifdef __linux__
  return fsetxattr(descriptor, name, value, size, flags);
#else
  // Without extended attributes there is nothing to set them on.
  (void)descriptor;
  (void)name;
  (void)value;
  (void)size;
  (void)flags;
  errno = ENOTSUP;
  return -1;
#endif
}

#ifdef __linux__
// Before Linux 5.8 syncfs reports no write error of the files it syncs, so
// a failed write would pass unseen: there each file is synced on its own.
bool SyncfsReportsErrors() {
  static const bool kReports = [] {
    utsname system{};
    if (uname(&system) != 0) {
      return false;
    }
    const std::string_view release = system.release;
    int major = 0;
    int minor = 0;
    const auto [after_major, major_error] =
        std::from_chars(release.data(), release.data() + release.size(), major);
    if (major_error != std::errc() ||
        after_major == release.data() + release.size() || *after_major != '.') {
      return false;
    }
    const auto [after_minor, minor_error] = std::from_chars(
        after_major + 1, release.data() + release.size(), minor);
    (void)after_minor;  // whatever follows the minor number ("-generic")
    if (minor_error != std::errc()) {
      return false;
    }
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return kReports;
}
#endif

int SyncFileSystem(int descriptor) {
#ifdef __linux__
  if (!SyncfsReportsErrors()) {
    errno = ENOSYS;
    return -1;
  }
  return syncfs(descriptor);
#else
  (void)descriptor;  // no syncfs: each file is synced on its own
  errno = ENOSYS;
  return -1;
#endif
}

SystemCalls g_system_calls = {
    .open = OpenPath,
    .openat = OpenInFolder,
    .read = read,
    .pread = pread,
    .write = write,
    .fsync = fsync,
    .ftruncate = ftruncate,
    .start_writes = StartWrites,
    .rename = renameat,
    .mkostemp = MakeTemporary,
    .fchmod = fchmod,
    .fchown = fchown,
    .fsetxattr = SetAttribute,
    .flock = flock,
    .syncfs = SyncFileSystem,
    .release_replaced = close,
    .lseek = lseek,
};

}  // namespace

SystemCalls& ActiveSystemCalls() { return g_system_calls; }

}  // namespace dirhead::posix
