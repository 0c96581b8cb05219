// Files replaced whole or not at all: the new content goes to a temporary
// file beside the target (beside the file a link finally names), which
// Commit flushes (when durable and not yet synced) and moves over the
// target, keeping the target's kept attributes. Devices (NUL, CON, COM1,
// ...) are written in place; pipes never.
#ifndef DIRHEAD_PLATFORM_WINDOWS_REPLACEMENT_H_
#define DIRHEAD_PLATFORM_WINDOWS_REPLACEMENT_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

namespace dirhead::windows {

// Writes all of `bytes` through `handle` (through the write_file call, at
// most a gigabyte a call). A write that takes nothing is a full disk
// (kNoSpace), or on a `device` a device that failed (kDeviceError, as is
// any failure there).
Status WriteAllTo(HANDLE handle, std::string_view bytes, bool device,
                  const std::string& path);

// What Replace, ProbeReplace and OpenScratch refuse before they open
// anything for writing: a name Windows cannot hold (kBadName), a pipe
// (kFifo), a folder (kFolder), the read-only attribute (kReadOnly, also
// where an administrator could write the file). Sets `system_path` to the
// path as Windows names it and `exists` to whether something is there.
std::optional<Status> RefusedAtOnce(const std::string& path,
                                    std::wstring* system_path, bool* exists);

// A file being replaced. The old content stays until Commit succeeds;
// dropped uncommitted, the temporary is removed.
class WindowsReplacement final : public Replacement {
 public:
  // Replaces `path` (as the caller gave it, which failures name) once
  // Start succeeds.
  WindowsReplacement(std::string path, Durability durability);
  // Closes the handle and removes the temporary, unless committed.
  ~WindowsReplacement() override;
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  // Refuses everything that can be refused before the temporary exists
  // (RefusedAtOnce; access denied opening the target, kNotPermitted; a
  // file another program holds without sharing, kLocked), then makes the
  // temporary (CreateTemporary). `probe_only` stops before the temporary
  // is made, asking its folder instead whether it takes a new file from
  // this user (kAccessDenied with kFolderTakesNoFile when not).
  Status Start(bool probe_only);
  // The folder the temporary goes to, with its final separator; "" for a
  // device, written in place.
  std::wstring TemporaryFolder() const;

  // Fails (kOther) once finished.
  Status Append(std::string_view bytes) override;
  // Closes the temporary's handle, having taken the file's identity, by
  // which Sync and Commit prove the file they open again by name is the
  // one written. Again: nothing; after Commit: kOther.
  Status Finish() override;
  // Flushes the temporary now (a durable one, once), so that Commit only
  // moves. A Sync that failed gives the replacement up (the temporary is
  // removed; Commit then fails with kOther): after a failed flush the
  // cache may have let the bytes go, and a second flush would prove
  // nothing. After Commit: kOther.
  Status Sync() override;
  // Flushes (durable and not yet synced) and moves the temporary over the
  // target, with write-through when durable; any failure removes the
  // temporary and leaves the old content. Again: kOther.
  Status Commit() override;

 private:
  enum class State {
    kWriting,   // the handle is open
    kFinished,  // every byte written, the handle let go
    kDone,      // committed, or failed committing
  };

  // Moves on to `next`: kWriting to either, kFinished to kDone.
  void MoveTo(State next);
  // The temporary opened again by name after Finish, with `access`, and
  // proved the file that was written (kOther when another file has the
  // name by now).
  Status Reopen(DWORD access, Handle* handle);
  // Opens the temporary again, flushes it and closes it.
  Status FlushAgain();
  // Only proves the temporary is still the file written.
  Status CheckAgain();
  // Removes the temporary, while it is this replacement's.
  void RemoveTemporary() noexcept;
  // Asks the temporary's folder whether it takes a new file from this
  // user, creating nothing.
  Status ProbeFolder() const;
  // Creates the temporary beside target_, with `attributes`.
  Status MakeTemporary(DWORD attributes);

  std::string path_;  // as the caller gave it, for the failures
  Durability durability_;
  std::wstring target_;  // the file that Commit replaces
  Handle handle_;
  State state_ = State::kWriting;
  bool device_ = false;     // written in place, no temporary file
  bool synced_ = false;     // by Sync: Commit only moves
  std::wstring temporary_;  // the file being written, while it exists
  FileIdentity identity_;   // of the temporary, once its handle is let go
};

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_REPLACEMENT_H_
