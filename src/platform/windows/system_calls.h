// The Win32 calls of the Windows platform that read, write and put files
// in place, in one table, so that tests can make them fail on cue and
// watch them. The tool itself never changes the table. This header names
// no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_SYSTEM_CALLS_H_
#define DIRHEAD_PLATFORM_WINDOWS_SYSTEM_CALLS_H_

#include <cstddef>

namespace dirhead {

// Each entry takes and returns what its Win32 namesake does (a HANDLE is a
// void*, a DWORD an unsigned long, a BOOL an int) and sets the last error
// when it fails.
struct WindowsFileCalls {
  int (*read_file)(void* handle, void* buffer, unsigned long capacity,
                   unsigned long* count);
  int (*write_file)(void* handle, const void* bytes, unsigned long count,
                    unsigned long* written);
  int (*flush_file_buffers)(void* handle);
  int (*move_file_ex)(const wchar_t* from, const wchar_t* to,
                      unsigned long flags);
  // CreateFileW of a new file for writing, with the given attributes, that
  // others may read and delete.
  void* (*create_temporary)(const wchar_t* path, unsigned long attributes);
};

// The table every read, write, flush, move and temporary of the Windows
// platform goes through; a test may replace entries and must put them
// back.
WindowsFileCalls& ActiveWindowsFileCalls();

namespace windows {

// The most one read or write asks for, so that a size always fits a DWORD.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30U;

}  // namespace windows
}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_SYSTEM_CALLS_H_
