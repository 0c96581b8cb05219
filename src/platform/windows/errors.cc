/*
 * Sorts Win32 errors into the few IoStatus codes and builds the statuses that carry them. CodeOf
 * does the sorting and Failure fills in the fields; SystemFailure joins the two, and
 * TemporaryRefused first handles the errors that mean something else for a file about to be
 * created.
 */
#include "platform/windows/errors.h"

namespace dirhead::windows {

IoStatus CodeOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return IoStatus::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    // Given when a path used as a folder names something else, so it counts as a missing folder.
    case ERROR_DIRECTORY:
      return IoStatus::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
      return IoStatus::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PIPE_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return IoStatus::kLocked;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return IoStatus::kNoSpace;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return IoStatus::kDeviceError;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return IoStatus::kBadName;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return IoStatus::kNoMemory;
    case ERROR_TOO_MANY_OPEN_FILES:
      return IoStatus::kNoDescriptor;
    // The number is not lost: SystemFailure stores it beside kOther.
    default:
      return IoStatus::kOther;
  }
}

Status Failure(IoStatus code, DWORD error, const std::string& path,
               Refusal refusal) {
  Status status;
  status.code = code;
  status.system_error = static_cast<int>(error);
  status.path = path;
  status.refusal = refusal;
  return status;
}

Status SystemFailure(DWORD error, const std::string& path, Refusal refusal) {
  return Failure(CodeOf(error), error, path, refusal);
}

// The order matters: both special cases come before the general mapping. ERROR_DISK_FULL matches
// neither and ends as kNoSpace with no refusal.
Status TemporaryRefused(DWORD error, const std::string& path) {
  // Tested by code, not by number, so that ERROR_WRITE_PROTECT and ERROR_CANNOT_MAKE blame the
  // folder as well.
  if (CodeOf(error) == IoStatus::kAccessDenied) {
    return Failure(IoStatus::kAccessDenied, error, path,
                   Refusal::kFolderTakesNoFile);
  }
  // A new file cannot be missing: its folder is (wine says so of a drive
  // that does not exist).
  if (error == ERROR_FILE_NOT_FOUND) {
    // Only the code changes; system_error still holds ERROR_FILE_NOT_FOUND.
    return Failure(IoStatus::kPathNotFound, error, path);
  }
  return SystemFailure(error, path);
}

}  // namespace dirhead::windows
