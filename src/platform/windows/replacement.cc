#include "platform/windows/replacement.h"

#include <algorithm>
#include <utility>

#include "platform/invariant.h"
#include "platform/windows/errors.h"
#include "platform/windows/kept_attributes.h"
#include "platform/windows/paths.h"
#include "platform/windows/stop_signals.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/temporaries.h"

namespace dirhead::windows {

Status WriteAllTo(HANDLE handle, std::string_view bytes, bool device,
                  const std::string& path) {
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (ActiveWindowsFileCalls().write_file(handle, bytes.data(), wanted,
                                            &written) == 0) {
      const DWORD error = GetLastError();
      return device ? Failure(IoStatus::kDeviceError, error, path)
                    : SystemFailure(error, path);
    }
    if (written == 0) {
      return Failure(device ? IoStatus::kDeviceError : IoStatus::kNoSpace, 0,
                     path);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::optional<Status> RefusedAtOnce(const std::string& path,
                                    std::wstring* system_path, bool* exists) {
  *exists = false;
  if (!SystemPath(path, system_path)) {
    return Failure(IoStatus::kBadName, 0, path);
  }
  if (IsPipeName(*system_path)) {
    return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kFifo);
  }
  // The read-only attribute refuses the replacement for every user, also
  // where the system would let an administrator write the file anyway.
  if (DWORD attributes = 0; FollowedAttributes(*system_path, &attributes)) {
    *exists = true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kFolder);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kReadOnly);
    }
  }
  return std::nullopt;
}

WindowsReplacement::WindowsReplacement(std::string path, Durability durability)
    : path_(std::move(path)), durability_(durability) {}

WindowsReplacement::~WindowsReplacement() {
  handle_.Reset();
  RemoveTemporary();
}

// Everything is refused that can be before the temporary exists; after
// that only system calls follow.
Status WindowsReplacement::Start(bool probe_only) {
  bool exists = false;
  if (auto refused = RefusedAtOnce(path_, &target_, &exists)) {
    return *refused;
  }
  // The rights the replacement will need, asked for now: a file this
  // user may not write, or that another program holds without sharing,
  // fails here, before anything is created.
  Handle existing(
      CreateFileW(target_.c_str(), GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!existing.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      return SystemFailure(error, path_, Refusal::kNotPermitted);
    }
    if (error != ERROR_FILE_NOT_FOUND) {
      return SystemFailure(error, path_);
    }
    target_ = WholePath(target_);
    return probe_only ? ProbeFolder() : MakeTemporary(FILE_ATTRIBUTE_NORMAL);
  }
  if (const DWORD type = GetFileType(existing.get()); type != FILE_TYPE_DISK) {
    // A device cannot be replaced; a character device is written as it
    // is, a pipe never.
    if (type != FILE_TYPE_CHAR || probe_only) {
      existing.Reset();
      return type == FILE_TYPE_CHAR
                 ? Status{}
                 : Failure(IoStatus::kAccessDenied, 0, path_,
                           type == FILE_TYPE_PIPE ? Refusal::kFifo
                                                  : Refusal::kNone);
    }
    handle_ = std::move(existing);
    device_ = true;
    return {};
  }
  const DWORD kept = KeptAttributesOf(existing.get());
  // The temporary goes beside the file that actually gets the content,
  // so that a link stays a link.
  std::wstring final_path;
  const bool resolved = FinalPathOf(existing.get(), &final_path);
  existing.Reset();
  target_ = resolved ? std::move(final_path) : WholePath(target_);
  return probe_only ? ProbeFolder() : MakeTemporary(kept);
}

std::wstring WindowsReplacement::TemporaryFolder() const {
  return device_ ? std::wstring() : FolderOf(target_);
}

Status WindowsReplacement::Append(std::string_view bytes) {
  if (state_ != State::kWriting) {
    return Failure(IoStatus::kOther, 0, path_);  // finished already
  }
  return WriteAllTo(handle_.get(), bytes, device_, path_);
}

// The identity is taken while the handle still proves which file it is.
Status WindowsReplacement::Finish() {
  if (state_ != State::kWriting) {
    return state_ == State::kFinished ? Status{}
                                      : Failure(IoStatus::kOther, 0, path_);
  }
  if (!device_ && !IdentityOf(handle_.get(), &identity_)) {
    return SystemFailure(GetLastError(), path_);
  }
  MoveTo(State::kFinished);
  if (!handle_.Close()) {
    const DWORD error = GetLastError();
    return device_ ? Failure(IoStatus::kDeviceError, error, path_)
                   : SystemFailure(error, path_);
  }
  return {};
}

Status WindowsReplacement::Sync() {
  if (state_ == State::kDone) {
    return Failure(IoStatus::kOther, 0, path_);  // committed already
  }
  if (device_ || durability_ == Durability::kScratch || synced_) {
    return {};
  }
  Status status;
  if (state_ == State::kWriting) {
    if (ActiveWindowsFileCalls().flush_file_buffers(handle_.get()) == 0) {
      status = SystemFailure(GetLastError(), path_);
    }
  } else {
    status = FlushAgain();
  }
  if (!status.ok()) {
    // Never flushed again nor moved into place: given up as a failed
    // Commit gives it up.
    MoveTo(State::kDone);
    handle_.Reset();
    RemoveTemporary();
    return status;
  }
  synced_ = true;
  return {};
}

Status WindowsReplacement::Commit() {
  if (state_ == State::kDone) {
    return Failure(IoStatus::kOther, 0, path_);  // committed already
  }
  const State state = state_;
  MoveTo(State::kDone);
  if (device_) {
    const bool closed = state == State::kFinished || handle_.Close();
    const DWORD error = closed ? 0 : GetLastError();
    StopNoteHeld note;
    if (!closed) {
      note.DropStaged();
      return Failure(IoStatus::kDeviceError, error, path_);
    }
    if (durability_ == Durability::kDurable) {
      note.PutStaged();
    }
    return {};
  }
  // The new content must be whole on disk before it takes the old one's
  // place; a failed flush or close can be the first sign of a full disk.
  Status failed;
  const bool durable = durability_ == Durability::kDurable;
  if (state == State::kWriting) {
    if (durable && !synced_ &&
        ActiveWindowsFileCalls().flush_file_buffers(handle_.get()) == 0) {
      failed = SystemFailure(GetLastError(), path_);
    }
    if (!handle_.Close() && failed.ok()) {
      failed = SystemFailure(GetLastError(), path_);
    }
  } else if (durable && !synced_) {
    failed = FlushAgain();
  } else {
    failed = CheckAgain();
  }
  // Write-through is the only way Windows offers to have the new name on
  // disk too, as there is no flushing a folder.
  const DWORD flags = durable
                          ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                          : MOVEFILE_REPLACE_EXISTING;
  {
    // A stop tells of the header exactly when it is in place: the handler
    // reads the note before the move or after the note that tells of it.
    StopNoteHeld note;
    if (failed.ok() && ActiveWindowsFileCalls().move_file_ex(
                           temporary_.c_str(), target_.c_str(), flags) == 0) {
      failed = SystemFailure(GetLastError(), path_);
    }
    if (!failed.ok()) {
      note.DropStaged();
    } else if (durable) {
      note.PutStaged();
    }
  }
  if (failed.ok()) {
    ForgetTemporary(temporary_);
    temporary_.clear();
  } else {
    RemoveTemporary();
  }
  return failed;
}

void WindowsReplacement::MoveTo(State next) {
  DIRHEAD_ASSERT(state_ == State::kWriting ||
                 (state_ == State::kFinished && next == State::kDone));
  DIRHEAD_ASSERT(next != State::kWriting);
  state_ = next;
}

// The name may have been taken over meanwhile by anyone who may write the
// folder: only the file of the identity Finish took is the one written.
Status WindowsReplacement::Reopen(DWORD access, Handle* handle) {
  Handle opened(CreateFileW(temporary_.c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.valid()) {
    return SystemFailure(GetLastError(), path_);
  }
  FileIdentity found;
  if (!IdentityOf(opened.get(), &found) || !(found == identity_)) {
    return Failure(IoStatus::kOther, 0, path_);
  }
  *handle = std::move(opened);
  return {};
}

Status WindowsReplacement::FlushAgain() {
  Handle handle;
  if (Status status = Reopen(GENERIC_WRITE, &handle); !status.ok()) {
    return status;
  }
  Status status;
  if (ActiveWindowsFileCalls().flush_file_buffers(handle.get()) == 0) {
    status = SystemFailure(GetLastError(), path_);
  }
  if (!handle.Close() && status.ok()) {
    status = SystemFailure(GetLastError(), path_);
  }
  return status;
}

Status WindowsReplacement::CheckAgain() {
  Handle handle;
  return Reopen(FILE_READ_ATTRIBUTES, &handle);
}

// Once its handle is let go, only a file of the identity it had is
// deleted: the name may be another file's by now.
void WindowsReplacement::RemoveTemporary() noexcept {
  if (temporary_.empty()) {
    return;
  }
  if (identity_ == FileIdentity{}) {
    DeleteFileW(temporary_.c_str());
  } else {
    const Handle handle(CreateFileW(
        temporary_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.valid()) {
      FileIdentity found;
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      if (IdentityOf(handle.get(), &found) && found == identity_) {
        SetFileInformationByHandle(handle.get(), FileDispositionInfo,
                                   &disposition, sizeof disposition);
      }
    }
  }
  ForgetTemporary(temporary_);
  temporary_.clear();
}

// Asks the folder the temporary would go to whether it takes a new file
// from this user, creating nothing.
Status WindowsReplacement::ProbeFolder() const {
  std::wstring folder = TemporaryFolder();
  if (folder.empty()) {
    folder = L".";
  }
  const Handle handle(
      CreateFileW(folder.c_str(), FILE_ADD_FILE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION ? Status{}
                                            : TemporaryRefused(error, path_);
  }
  return {};
}

Status WindowsReplacement::MakeTemporary(DWORD attributes) {
  return CreateTemporary(target_, attributes, path_, &handle_, &temporary_);
}

}  // namespace dirhead::windows
