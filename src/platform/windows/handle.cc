/*
 * Handle moves ownership by swapping null into the source, so one object at a time is left to
 * close it; valid() decides whether there is anything to close.
 */
#include "platform/windows/handle.h"

#include <utility>

#include "platform/windows/win32.h"

namespace dirhead::windows {

Handle::Handle(Handle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test a self-move would close the handle and end up holding null.
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool Handle::valid() const noexcept {
  return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

bool Handle::Close() noexcept {
  if (!valid()) {
    // INVALID_HANDLE_VALUE becomes null here, so get() returns null after Close either way.
    handle_ = nullptr;
    return true;
  }
  // Let go before the call: a handle that failed to close is closed all
  // the same, and never closed twice.
  return CloseHandle(std::exchange(handle_, nullptr)) != 0;
}

void Handle::Reset() noexcept {
  if (valid()) {
    CloseHandle(handle_);
  }
  handle_ = nullptr;
}

FolderSearch::~FolderSearch() {
  if (valid()) {
    FindClose(search_);
  }
}

bool FolderSearch::valid() const noexcept {
  // Unlike in Handle, null is not treated as none.
  return search_ != INVALID_HANDLE_VALUE;
}

bool IdentityOf(void* handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  // On failure `*identity` keeps what the caller had in it.
  if (GetFileInformationByHandle(handle, &information) == 0) {
    return false;
  }
  *identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
               information.nFileIndexLow};
  return true;
}

}  // namespace dirhead::windows
