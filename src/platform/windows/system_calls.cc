/*
 * Holds the one process-wide table of file calls, filled at the start with thin wrappers that pass
 * straight to Win32.
 */
#include "platform/windows/system_calls.h"

#include "platform/windows/win32.h"

namespace dirhead {
namespace {

// The entries are matched to the struct's fields by position, so both must keep the same order.
WindowsFileCalls g_calls = {
    [](void* handle, void* buffer, unsigned long capacity, unsigned long* count)
        -> int { return ReadFile(handle, buffer, capacity, count, nullptr); },
    [](void* handle, const void* bytes, unsigned long count,
       unsigned long* written) -> int {
      return WriteFile(handle, bytes, count, written, nullptr);
    },
    [](void* handle) -> int { return FlushFileBuffers(handle); },
    [](const wchar_t* from, const wchar_t* to, unsigned long flags) -> int {
      return MoveFileExW(from, to, flags);
    },
    // Others may delete it (the control handler does) but not write it.
    [](const wchar_t* path, unsigned long attributes) -> void* {
      // CREATE_NEW fails on a name already taken, which CreateTemporary answers by trying another.
      return CreateFileW(path, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, attributes, nullptr);
    },
};

}  // namespace

// Returned by reference, so a replaced entry serves every later caller until it is put back.
WindowsFileCalls& ActiveWindowsFileCalls() { return g_calls; }

}  // namespace dirhead
