#include "platform/windows/reading.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/paths.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/win32.h"

#include <winioctl.h>

namespace dirhead::windows {

WindowsReader::WindowsReader(std::string path, std::wstring system_path)
    : path_(std::move(path)), system_path_(std::move(system_path)) {}

Status WindowsReader::Open() {
  if (system_path_.empty() && !SystemPath(path_, &system_path_)) {
    return Failure(IoStatus::kBadName, 0, path_);
  }
  if (IsPipeName(system_path_)) {
    return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
  }
  // Others may go on reading, writing or replacing the file meanwhile,
  // as they may on POSIX.
  Handle opened(
      CreateFileW(system_path_.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) {
    const DWORD error = GetLastError();
    const bool folder = error == ERROR_ACCESS_DENIED && IsFolder(system_path_);
    return SystemFailure(error, path_,
                         folder ? Refusal::kFolder : Refusal::kNone);
  }
  handle_ = std::move(opened);
  switch (GetFileType(handle_.get())) {
    case FILE_TYPE_DISK:
      return {};
    case FILE_TYPE_CHAR:
      return Failure(IoStatus::kAccessDenied, 0, path_,
                     Refusal::kCharacterDevice);
    case FILE_TYPE_PIPE:
      return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
    default:
      return Failure(IoStatus::kAccessDenied, 0, path_);
  }
}

Status WindowsReader::Read(char* buffer, std::size_t capacity,
                           std::size_t* count) {
  if (ended_) {
    *count = 0;
    return {};
  }
  const auto wanted =
      static_cast<DWORD>(std::min<std::size_t>(capacity, kMaxTransfer));
  DWORD got = 0;
  if (ActiveWindowsFileCalls().read_file(handle_.get(), buffer, wanted, &got) ==
      0) {
    const DWORD error = GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      return SystemFailure(error, path_);
    }
    got = 0;  // the writing end of a pipe is closed: the data has ended
  }
  *count = got;
  offset_ += got;
  // Listing text begins with no NUL, so a normal block costs one look at
  // its first byte.
  if (passes_holes_ && got > 0 && buffer[0] == '\0' &&
      std::memcmp(buffer, buffer + 1, got - 1) == 0) {
    PassHole();
  }
  return {};
}

void WindowsReader::PassHole() noexcept {
  LARGE_INTEGER size{};
  FILE_ALLOCATED_RANGE_BUFFER wanted{};
  FILE_ALLOCATED_RANGE_BUFFER found{};
  DWORD returned = 0;
  if (GetFileSizeEx(handle_.get(), &size) == 0) {
    passes_holes_ = false;
    return;
  }
  wanted.FileOffset.QuadPart = offset_;
  wanted.Length.QuadPart = size.QuadPart - offset_;
  if (wanted.Length.QuadPart <= 0) {
    return;  // at the end already: the next read says so
  }
  // One range is enough: the first with data at or after the offset.
  if (DeviceIoControl(handle_.get(), FSCTL_QUERY_ALLOCATED_RANGES, &wanted,
                      sizeof wanted, &found, sizeof found, &returned,
                      nullptr) == 0 &&
      GetLastError() != ERROR_MORE_DATA) {
    passes_holes_ = false;
    return;
  }
  if (returned < sizeof found) {
    ended_ = true;  // no data before the end
    return;
  }
  if (found.FileOffset.QuadPart <= offset_) {
    return;  // the NULs were written there
  }
  LARGE_INTEGER next{};
  next.QuadPart = found.FileOffset.QuadPart;
  if (SetFilePointerEx(handle_.get(), next, nullptr, FILE_BEGIN) != 0) {
    offset_ = next.QuadPart;
  }
}

// Nothing was written, so nothing can be lost at the close.
Status WindowsReader::Close() {
  handle_.Reset();
  return {};
}

}  // namespace dirhead::windows
