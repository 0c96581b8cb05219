// The system calls of the POSIX platform that a signal can interrupt, that
// can find their descriptor not ready, or whose failure the platform tells
// apart (a file system that cannot lock), in one table, so that tests can
// make them fail on cue. The tool itself never changes the table.
#ifndef DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_
#define DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_

#include <sys/types.h>

#include <cstddef>

namespace dirhead {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int descriptor, void* buffer, std::size_t capacity);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
  int (*fsync)(int descriptor);
  int (*rename)(const char* from, const char* to);
  int (*mkostemp)(char* pattern, int flags);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*flock)(int descriptor, int operation);
};

// The table every POSIX platform call goes through; a test may replace
// entries and must put them back.
SystemCalls& ActiveSystemCalls();

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_POSIX_SYSTEM_CALLS_H_
