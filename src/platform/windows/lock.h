// The lock that keeps a second run out of the working folder: the file
// ".dirhead.lock" there, opened without sharing and deleted when closed,
// so that it goes with the process however that ends. This header names
// no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_LOCK_H_
#define DIRHEAD_PLATFORM_WINDOWS_LOCK_H_

#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace dirhead::windows {

// The working folder's lock, and the one of the folder "COUNT" links into,
// while held.
class WorkingFolderLock {
 public:
  WorkingFolderLock() = default;
  // Releases what is held, as Release does.
  ~WorkingFolderLock() = default;
  WorkingFolderLock(const WorkingFolderLock&) = delete;
  WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

  // Takes the lock of the current folder; nothing when held already.
  // kLocked while another run of this user holds it, or another program
  // holds the file without sharing; one that a run which died left behind
  // is taken over. A new one lets this user alone open it, so that another
  // user's run meets kAccessDenied. A folder or reparse point of that name
  // is refused (kAccessDenied), never followed. Where "COUNT" is a
  // symbolic link into another folder, that folder's lock is taken too,
  // and a failure there (named by that lock's path) gives up both.
  Status Take();
  // What Take would answer now, taking and changing nothing: a lock file
  // to be made needs a folder that takes a new file from this user; one
  // that is there is held while it cannot be opened with everything
  // shared (for that moment it is open, though for nothing but a look).
  // Nothing when the lock is held here already.
  Status Probe() const;
  // Gives up both locks, the linked folder's first; nothing when none is
  // held.
  void Release() noexcept;

 private:
  // Destroyed in the order Release gives them up: count_lock_ first.
  Handle lock_;        // the lock file of the working folder
  Handle count_lock_;  // the one beside the file "COUNT" names
};

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_LOCK_H_
