// The system calls of the POSIX platform that a signal can interrupt, that
// can find their descriptor not ready, whose failure the platform tells
// apart (a file system that cannot lock), or whose order it promises (the
// disk writes of a group started before the first wait, one sync of a file
// system for a whole group), in one table, so that tests can make them
// fail on cue and watch them. The tool itself never changes the table.
#ifndef DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_
#define DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_

#include <sys/types.h>

#include <cstddef>

namespace dirhead::posix {

// The longest path the system takes, its ending NUL included.
inline constexpr std::size_t kMaxPath = 4096;

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  ssize_t (*read)(int descriptor, void* buffer, std::size_t capacity);
  ssize_t (*pread)(int descriptor, void* buffer, std::size_t capacity,
                   off_t offset);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
  int (*fsync)(int descriptor);
  int (*ftruncate)(int descriptor, off_t length);
  // Starts the disk writes of a file's data without waiting for them
  // (sync_file_range where the system has it; nothing elsewhere).
  int (*start_writes)(int descriptor);
  int (*rename)(int from_folder, const char* from, int to_folder,
                const char* to);  // renameat
  // mkostemp in `folder`: `name` ends in "XXXXXX", made into a new file's
  // name (O_CREAT | O_EXCL, never through a link, `mode` less the mask).
  int (*mkostemp)(int folder, char* name, int flags, mode_t mode);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*fchown)(int descriptor, uid_t owner, gid_t group);
  // fsetxattr where the system has it; ENOTSUP elsewhere.
  int (*fsetxattr)(int descriptor, const char* name, const void* value,
                   std::size_t size, int flags);
  int (*flock)(int descriptor, int operation);
  // syncfs where the system has it and reports the write errors of the
  // files it syncs (Linux 5.8 on); ENOSYS elsewhere.
  int (*syncfs)(int descriptor);
  // Closes the descriptor that kept a replaced file, freeing it (close),
  // on the file system's releasing thread.
  int (*release_replaced)(int descriptor);
  // lseek: a reader asks with SEEK_DATA where the data after a hole
  // starts.
  off_t (*lseek)(int descriptor, off_t offset, int whence);
};

// The table every POSIX platform call goes through; a test may replace
// entries and must put them back.
SystemCalls& ActiveSystemCalls();

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_
