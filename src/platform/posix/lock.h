// The working folder's lock, so that two runs never share a "COUNT": an
// flock on ".dirhead.lock" in the current folder and in the folder that
// "COUNT" links into, where that is another (the folder the walk to it
// opened, never found again by its path), a file that only the running
// user can open and only those who may write the folder can make; and an
// flock on "COUNT" itself while it has more than one name.
#ifndef DIRHEAD_PLATFORM_POSIX_LOCK_H_
#define DIRHEAD_PLATFORM_POSIX_LOCK_H_

#include <array>
#include <string>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"

namespace dirhead::posix {

// The scratch file whose sharing the lock keeps runs apart on, as the run
// names it.
inline constexpr const char* kLockedCount = "COUNT";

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
  // a regular file of this user's with mode 0600 and one link is removed
  // and made anew, never used, so that nobody who may not write the folder
  // can hold the run out, and no link is followed. "COUNT" is walked under
  // the link rule from the current folder; the folder the walk ends in,
  // when it is another, is locked through the descriptor the walk opened;
  // "COUNT" itself, a regular file with more than one name (which another
  // area's "COUNT" may be), is locked too (a file with one name is reached
  // only through that name's folder, which the folder locks cover, and a
  // lock on it would let anyone who may read it hold runs out). A lock
  // file that cannot be made is refused with its path and errno; another
  // run's lock is kLocked. A failure's path says which lock: "" (the
  // current folder's; ".dirhead.lock" for its lock file), the folder
  // "COUNT" is in as walked, ending in "/" (followed by ".dirhead.lock"
  // for its lock file), or "COUNT". Where the file system cannot lock
  // (ENOLCK, EOPNOTSUPP, EINVAL), that lock is gone without and no lock
  // file is left. A stopping signal removes the files as Release does.
  // The current folder is the one `folders` keeps for relative walks.
  Status Take(FolderCache* folders);

  // What Take would answer now, taking, making and changing nothing: a
  // lock file that would have to be made (missing, or not one Take would
  // use) needs a folder that takes a new file; one that another process
  // holds (as /proc/locks tells, where there is one) is kLocked. Statuses
  // as Take's.
  Status Probe(FolderCache* folders) const;

  // Removes each lock file's name while it is still locked, then closes
  // it, and lets "COUNT" go. Never fails; nothing is left to give up
  // afterwards.
  void Release() noexcept;

  // One lock file, held: its folder's descriptor and its own, none where
  // nothing is held. Going, it is released (so that nothing is left when
  // Take throws std::bad_alloc half way).
  struct HeldLock {
    HeldLock() = default;
    ~HeldLock();
    HeldLock(HeldLock&&) noexcept = default;
    HeldLock& operator=(HeldLock&&) noexcept = default;

    OwnedDescriptor folder;
    OwnedDescriptor file;
  };

 private:
  // The lock files held, the current folder's and that of the folder
  // "COUNT" links into.
  std::array<HeldLock, 2> held_;
  // "COUNT" itself, locked while it had more than one name.
  OwnedDescriptor count_;
  bool locked_ = false;
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_LOCK_H_
