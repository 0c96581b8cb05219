// The Windows file system: Win32 files behind the platform's seam. This
// header names no Win32 type, so that nothing outside
// src/platform/windows/ includes <windows.h>.
#ifndef DIRHEAD_PLATFORM_WINDOWS_FILE_SYSTEM_H_
#define DIRHEAD_PLATFORM_WINDOWS_FILE_SYSTEM_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/lock.h"
#include "platform/windows/stop_signals.h"
#include "platform/windows/temporaries.h"

namespace dirhead {

// Paths are bytes in the OEM code page, as a DOS program's were, and reach
// the wide-character API converted from it; "\" and "/" both separate
// folders, and "C:" names a drive. A name Windows cannot hold (control
// bytes, < > " | ? *, a ":" other than after a drive letter) is kBadName.
// Files are replaced whole or not at all: a Replacement writes a temporary
// file beside the target (beside the file a link finally names), named
// ".<name>.dirhead-<pid>-<start>-XXXXXX" after the writing process's id and
// the time it was started (platform/temporary_name.h), which Commit flushes
// (when durable and not yet synced) and moves over the target, keeping the
// target's archive, hidden, system and not-indexed attributes. The first
// replacement in a folder on a disk of this machine (not a share) deletes the
// temporaries of that pattern whose writers have ended there, so that a run
// killed outright leaves nothing behind for long. A file with the read-only
// attribute is refused (kReadOnly), also to administrators. Devices (NUL, CON,
// COM1, ...) are written directly and never read; named pipes are neither read
// nor written (kFifo). A file another program holds without sharing gives
// kLocked. Failures carry GetLastError() where the system decided, and the path
// as the caller gave it.
//
// Readers and replacements share nothing with each other or with the file
// system but the list of temporaries the console control handler removes,
// which is guarded: any number of threads may read while one replaces.
class WindowsFileSystem : public FileSystem {
 public:
  // Installs a console control handler, so that Ctrl+C, Ctrl+Break,
  // closing the console, logging off and shutting down remove the
  // temporary files of uncommitted replacements, tell the standard error
  // "dirhead: stopped by <event>; <note>" (see Console::SetStopNote) and
  // end the process with STATUS_CONTROL_C_EXIT.
  WindowsFileSystem();
  // Releases the lock and removes the handler: a replacement that outlives
  // the file system is no longer undone by Ctrl+C.
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

  // Only files on a disk are read: a device gives kAccessDenied with
  // kCharacterDevice, a pipe with kFifo (found by its name, so that no
  // connection is taken), a folder with kFolder.
  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override;
  // Refusals, before anything is created: a folder (kFolder), a pipe
  // (kFifo), the read-only attribute (kReadOnly), access denied opening
  // the target (kNotPermitted); a temporary that the folder refuses this
  // user gives kAccessDenied with kFolderTakesNoFile, one it has no room
  // for kNoSpace. Finish closes the temporary's handle; Sync and Commit
  // open it again by name and fail (kOther) when the file found there is
  // not the one written.
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override;
  // The refusals of Replace, the folder asked whether it takes a new file
  // for this user; a disk too full for the temporary shows only in Replace.
  Status ProbeReplace(const std::string& path) override;
  // Opened for reading and writing, others may read it meanwhile; the
  // refusals of Replace, and kAccessDenied with kFolderTakesNoFile when a
  // missing file cannot be made. ReadBack opens the file again by name.
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* scratch) override;
  // SetCurrentDirectoryW: a missing folder is kPathNotFound, a file given
  // as a folder too.
  Status EnterFolder(const std::string& path) override;
  // The lock is the file ".dirhead.lock" in the current folder, opened
  // without sharing (kLocked while another run of this user holds it) and
  // deleted when closed, so that it goes with the process however that
  // ends; one that a run which died left behind is taken over. A new one
  // lets this user alone open it, so that another user's run meets
  // kAccessDenied. A reparse point of that name is refused (kAccessDenied),
  // never followed. Where "COUNT" is a symbolic link into another folder,
  // that folder gets such a lock file too.
  Status LockWorkingFolder() override;
  // The same rules, from what is there now: a lock file to be made needs
  // a folder that takes a new file; one that a run holds is kLocked, found
  // by an open that shares everything (which a run starting at that very
  // moment would meet).
  Status ProbeLock() override;
  // Gives up the lock (both lock files); nothing when none is held.
  void ReleaseLock() noexcept override;
  // kFile only for a disk file of one name, which `path` names as the file
  // system does, through no symbolic link, junction or other reparse point
  // and not by its short name; kMissing when nothing is there; kOther for
  // anything else (a file with hard links among them) and whenever that
  // cannot be told.
  PathKind KindOf(const std::string& path) override;
  // Does nothing and never fails: a durable Commit moves its file with
  // write-through, so its new name is on disk when Commit returns, and a
  // failure to put it there is Commit's.
  Status SyncFolders() override;
  // What is at `path` ("" for the current folder), links followed: a pipe
  // or a device exists and is neither folder nor writable; a file is
  // writable as Replace would find it, a folder when it takes new files.
  // Changes nothing; nothing found, or a bad name, is all false.
  PathFacts Inspect(const std::string& path) override;
  // Names come back in the OEM code page, as paths go in; a name the code
  // page cannot spell has its default character where it cannot.
  std::vector<std::string> FolderNames(const std::string& path) override;

 private:
  // Declared in the order they are set up, and so torn down the other way:
  // the lock goes before the handler does.
  windows::StopHandler stop_handler_;
  windows::WorkingFolderLock lock_;
  windows::TemporarySweep sweep_;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_FILE_SYSTEM_H_
