// The working folder's lock, so that two runs never share a "COUNT": an
// flock on ".dirhead.lock" in the current folder (and in the folder that
// "COUNT" links into, where that is another), a file that only the running
// user can open and only those who may write the folder can make.
#ifndef DIRHEAD_PLATFORM_POSIX_LOCK_H_
#define DIRHEAD_PLATFORM_POSIX_LOCK_H_

#include <array>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"

namespace dirhead::posix {

// The lock, held from Take until Release or its end; used on one thread.
class WorkingFolderLock {
 public:
  WorkingFolderLock() = default;
  // Releases the lock.
  ~WorkingFolderLock();
  WorkingFolderLock(const WorkingFolderLock&) = delete;
  WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

  // Takes the lock (kOk at once where it is held already), never waiting.
  // The lock file is made with mode 0600: a name that holds anything but
  // a regular file of this user's with one link is removed and made anew,
  // so that nobody who may not write the folder can hold the run out, and
  // no link is followed. A lock file that cannot be made is refused with
  // its path and errno; another run's lock is kLocked (with the folder's
  // path as shown: "" for the current one). Where the file system cannot
  // lock (ENOLCK, EOPNOTSUPP, EINVAL), kOk without a lock, and no lock
  // file is left. A stopping signal removes the files as Release does.
  // The current folder is the one `folders` keeps for relative walks.
  Status Take(FolderCache* folders);

  // Removes each lock file's name while it is still locked, then closes
  // it. Never fails; nothing is left to give up afterwards.
  void Release() noexcept;

  // One lock file, held: its folder's descriptor and its own, none where
  // nothing is held.
  struct HeldLock {
    OwnedDescriptor folder;
    OwnedDescriptor file;
  };

 private:
  // The lock files held, the current folder's and that of the folder
  // "COUNT" links into.
  std::array<HeldLock, 2> held_;
  bool locked_ = false;
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_LOCK_H_
