#include "platform/windows/reading.h"

#include <algorithm>
#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/paths.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/win32.h"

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
  return {};
}

// Nothing was written, so nothing can be lost at the close.
Status WindowsReader::Close() {
  handle_.Reset();
  return {};
}

}  // namespace dirhead::windows
