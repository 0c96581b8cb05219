/*
 * Keeps one file open across repeated rewrites, replacing its whole content each time. Open must
 * succeed first: it sets the handle, the full path and the device flag that the other methods rely
 * on. Rewrite then writes through that handle, or goes by way of ReplaceWhole, which ends in Open
 * again and so renews the same state. ReadBack leaves the handle alone and gives the caller a
 * separate reader on the stored path.
 */
#include "platform/windows/scratch_file.h"

#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/paths.h"
#include "platform/windows/reading.h"
#include "platform/windows/replacement.h"
#include "platform/windows/win32.h"

namespace dirhead::windows {

WindowsScratch::WindowsScratch(std::string path) : path_(std::move(path)) {}

Status WindowsScratch::Open() {
  bool exists = false;
  if (auto refused = RefusedAtOnce(path_, &system_path_, &exists)) {
    return *refused;
  }
  // Others may read it, but neither write nor remove it while the run
  // holds it, so that ReadBack, by name, finds what Rewrite wrote.
  Handle opened(CreateFileW(system_path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.valid()) {
    const DWORD error = GetLastError();
    // Denied access to an existing file concerns the file itself; for a missing one it is the
    // making of it that was refused, so it is reported as a temporary's would be.
    if (error == ERROR_ACCESS_DENIED) {
      return exists ? SystemFailure(error, path_, Refusal::kNotPermitted)
                    : TemporaryRefused(error, path_);
    }
    return exists ? SystemFailure(error, path_)
                  : TemporaryRefused(error, path_);
  }
  handle_ = std::move(opened);
  switch (GetFileType(handle_.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      device_ = true;
      break;
    default:
      return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
  }
  system_path_ = WholePath(system_path_);
  return {};
}

Status WindowsScratch::Rewrite(std::string_view bytes) {
  // A device has no links to count and no old content to cut off, so the bytes are simply sent.
  if (device_) {
    return WriteAllTo(handle_.get(), bytes, true, path_);
  }
  // A second name may be another's file, which writing in place would
  // change.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle_.get(), &information) == 0) {
    return SystemFailure(GetLastError(), path_);
  }
  // Asked on each call, since a link can be added between rewrites.
  if (information.nNumberOfLinks != 1) {
    return ReplaceWhole(bytes);
  }
  LARGE_INTEGER start{};
  if (SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) == 0) {
    return SystemFailure(GetLastError(), path_);
  }
  if (Status status = WriteAllTo(handle_.get(), bytes, false, path_);
      !status.ok()) {
    return status;
  }
  // The write leaves the position just after the new bytes, and the file is cut there: "1\r\n"
  // over 5000 bytes ends at 3, where otherwise 4997 old ones would follow.
  if (SetEndOfFile(handle_.get()) == 0) {
    return SystemFailure(GetLastError(), path_);
  }
  return {};
}

Status WindowsScratch::ReplaceWhole(std::string_view bytes) {
  // Held without delete sharing, the old file could not be moved over.
  handle_.Reset();
  WindowsReplacement file(path_, Durability::kScratch);
  if (Status status = file.Start(false); !status.ok()) {
    return status;
  }
  if (Status status = file.Append(bytes); !status.ok()) {
    return status;
  }
  if (Status status = file.Commit(); !status.ok()) {
    return status;
  }
  // The handle was given up above, so the new file needs its own before the next Rewrite.
  return Open();
}

Status WindowsScratch::ReadBack(std::unique_ptr<Reader>* reader) {
  auto file = std::make_unique<WindowsReader>(path_, system_path_);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

}  // namespace dirhead::windows
