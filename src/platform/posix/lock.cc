#include "platform/posix/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/kept_attributes.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {
namespace {

using HeldLock = WorkingFolderLock::HeldLock;

// Removes the name while the lock is still held, then lets it go. The
// handler forgets it only once the name is gone, so that a signal on the
// way still finds the file to remove.
void ReleaseHeldLock(HeldLock& lock) noexcept {
  if (lock.file.valid()) {
    RemoveLockFile(lock.folder.get(), lock.file.get());
    ForgetLock(lock.file.get());
    lock.file.Reset();
  }
  lock.folder.Reset();
}

// The file system cannot lock (NFS without its lock service, one that has
// no flock).
bool CannotLock(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EINVAL;
}

// A lock file that only this user can open, and a run may use: a regular
// file of its own, mode 0600, with no other name. One of another mode may
// be open to others, who could hold it with a lock of their own.
bool UsableLockFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         status.st_nlink == 1 && (status.st_mode & 07777) == 0600;
}

// The lock file in `folder`. Anything else at the name (a link, another's
// file, one others may open, a hard link to a file elsewhere) is removed
// and made anew, never opened through.
OwnedDescriptor OpenLockFile(int folder, struct stat* status) {
  constexpr int kFlags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  OwnedDescriptor file(Retried([&] {
    return ActiveSystemCalls().openat(folder, kLockName, kFlags | O_CREAT,
                                      0600);
  }));
  if (file.valid() && fstat(file.get(), status) == 0 &&
      UsableLockFile(*status)) {
    return file;
  }
  if (file.valid()) {
    file.Reset();
  } else if (errno != ELOOP) {
    return file;
  }
  if (unlinkat(folder, kLockName, 0) != 0 && errno != ENOENT) {
    return file;
  }
  file.Reset(Retried([&] {
    return ActiveSystemCalls().openat(folder, kLockName,
                                      kFlags | O_CREAT | O_EXCL, 0600);
  }));
  if (!file.valid()) {
    return file;
  }
  int error = fstat(file.get(), status) == 0 ? 0 : errno;
  // A mask that takes the owner's bits would leave a file the next run
  // could not use, and would take away as the last one did.
  if (error == 0 && (status->st_mode & 07777) != 0600) {
    error = SetMode(file.get(), 0600);
    status->st_mode = (status->st_mode & ~mode_t{07777}) | 0600;
  }
  if (error != 0) {
    file.Reset();
    errno = error;
  }
  return file;
}

// Takes the lock file of `folder`, the current one for `where` "" or the
// one "COUNT" is in, as walked (`where`, which a status names). kOk with
// nothing held where the file system cannot lock.
Status TakeLock(OwnedDescriptor folder, const std::string& where,
                HeldLock* lock) {
  const std::string lock_path = where + kLockName;
  lock->folder = std::move(folder);
  // Another run that removes a file it found wanting, or one ending, may
  // take the name from under the file just locked: then again, a few
  // times.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat opened {};
    OwnedDescriptor file = OpenLockFile(lock->folder.get(), &opened);
    if (!file.valid()) {
      if (errno == EEXIST) {
        continue;
      }
      const int error = errno;
      ReleaseHeldLock(*lock);
      return SystemFailure(lock_path, error);
    }
    if (Retried([&] {
          return ActiveSystemCalls().flock(file.get(), LOCK_EX | LOCK_NB);
        }) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        file.Reset();
        ReleaseHeldLock(*lock);
        return Failure(where, IoStatus::kLocked, error);
      }
      // Runs there go on unlocked, as they always did, rather than never
      // running at all; the file made for nothing goes.
      RemoveLockFile(lock->folder.get(), file.get());
      file.Reset();
      ReleaseHeldLock(*lock);
      if (CannotLock(error)) {
        return {};
      }
      return SystemFailure(lock_path, error);
    }
    struct stat named {};
    if (fstatat(lock->folder.get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      lock->file = std::move(file);
      RememberLock(lock->folder.get(), lock->file.get());
      return {};
    }
  }
  ReleaseHeldLock(*lock);
  return Decided(where, IoStatus::kLocked);
}

// Whether a process holds an flock on the file of `status`, as
// /proc/locks tells (this one too: a lock of another open file would keep
// it out as well); false where nothing tells. Read with plain calls: the
// streams of the standard library would cost every run their start-up.
bool HeldByAnother(const struct stat& status) {
#ifdef __linux__
  const OwnedDescriptor locks(open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks.valid()) {
    return false;
  }
  std::string text;
  std::array<char, 4096> block{};
  for (ssize_t got = 0; (got = Retried([&] {
                           return read(locks.get(), block.data(), block.size());
                         })) > 0;) {
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line
  // has "->" after the number, and holds nothing.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    char kind[16] = {};
    long holder = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind,
                    &holder, &major_number, &minor_number, &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 &&
        major_number == major(status.st_dev) &&
        minor_number == minor(status.st_dev) && inode == status.st_ino) {
      return true;
    }
  }
#else
  (void)status;  // nothing here tells who holds a lock
#endif
  return false;
}

// What TakeLock would answer for the lock file of `folder` (`where` as
// there), taking nothing.
Status ProbeLockFile(int folder, const std::string& where) {
  struct stat status {};
  if (fstatat(folder, kLockName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (UsableLockFile(status)) {
      return HeldByAnother(status)
                 ? Failure(where, IoStatus::kLocked, EWOULDBLOCK)
                 : Status();
    }
  } else if (errno != ENOENT) {
    return SystemFailure(where + kLockName, errno);
  }
  // To be made, or made anew: the folder must take a new file.
  if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return SystemFailure(where + kLockName, errno);
  }
  return {};
}

// Where "COUNT" leads, walked under the link rule: the folder it is in
// and what is there. False when it leads nowhere the run would go (the
// run refuses "COUNT" itself).
bool WalkToCount(FolderCache* folders, Walked* count) {
  return Walk(kLockedCount, kLockedCount, true, count, folders).ok();
}

// Whether the folder `count` ended in is another than `current`.
bool InAnotherFolder(const Walked& count, int current) {
  if (!count.through_link) {
    return false;
  }
  struct stat here {};
  struct stat there {};
  return fstat(current, &here) == 0 && fstat(count.folder.get(), &there) == 0 &&
         (here.st_dev != there.st_dev || here.st_ino != there.st_ino);
}

// Whether "COUNT", as the walk found it, is a file another area's "COUNT"
// may be: a regular file with more than one name.
bool MayBeShared(const Walked& count) {
  return count.last_known && count.last_exists && S_ISREG(count.last.st_mode) &&
         count.last.st_nlink > 1;
}

}  // namespace

WorkingFolderLock::HeldLock::~HeldLock() { ReleaseHeldLock(*this); }

WorkingFolderLock::~WorkingFolderLock() { Release(); }

Status WorkingFolderLock::Take(FolderCache* folders) {
  if (locked_) {
    return {};
  }
  OwnedDescriptor current;
  if (Status status = folders->CurrentFolder(&current); !status.ok()) {
    return SystemFailure("", status.system_error);
  }
  const int current_folder = current.get();
  HeldLock here;
  if (Status status = TakeLock(std::move(current), "", &here); !status.ok()) {
    return status;
  }
  HeldLock there;
  OwnedDescriptor count_file;
  if (Walked count; WalkToCount(folders, &count)) {
    const int count_folder = count.folder.get();
    if (InAnotherFolder(count, current_folder)) {
      if (Status status =
              TakeLock(std::move(count.folder), count.folder_path, &there);
          !status.ok()) {
        ReleaseHeldLock(here);
        return status;
      }
    }
    // Another area's "COUNT" by another name: the two runs would share
    // it, and the folder locks cover only the links that lead to it.
    mode_t mode = 0;
    struct stat opened {};
    if (MayBeShared(count) &&
        (count_file = OpenUnblocked(count_folder, count.name, O_RDONLY, &mode))
            .valid() &&
        S_ISREG(mode) && fstat(count_file.get(), &opened) == 0 &&
        opened.st_nlink > 1) {
      if (Retried([&] {
            return ActiveSystemCalls().flock(count_file.get(),
                                             LOCK_EX | LOCK_NB);
          }) != 0) {
        const int error = errno;
        count_file.Reset();
        if (!CannotLock(error)) {
          ReleaseHeldLock(there);
          ReleaseHeldLock(here);
          return error == EWOULDBLOCK
                     ? Failure(kLockedCount, IoStatus::kLocked, error)
                     : SystemFailure(kLockedCount, error);
        }
      }
    } else {
      count_file.Reset();  // one name: its folders' locks cover it
    }
  }
  held_[0] = std::move(here);
  held_[1] = std::move(there);
  count_ = std::move(count_file);
  locked_ = true;
  return {};
}

Status WorkingFolderLock::Probe(FolderCache* folders) const {
  if (locked_) {
    return {};
  }
  OwnedDescriptor current;
  if (Status status = folders->CurrentFolder(&current); !status.ok()) {
    return SystemFailure("", status.system_error);
  }
  if (Status status = ProbeLockFile(current.get(), ""); !status.ok()) {
    return status;
  }
  Walked count;
  if (!WalkToCount(folders, &count)) {
    return {};
  }
  if (InAnotherFolder(count, current.get())) {
    if (Status status = ProbeLockFile(count.folder.get(), count.folder_path);
        !status.ok()) {
      return status;
    }
  }
  if (MayBeShared(count) && HeldByAnother(count.last)) {
    return Failure(kLockedCount, IoStatus::kLocked, EWOULDBLOCK);
  }
  return {};
}

void WorkingFolderLock::Release() noexcept {
  for (HeldLock& lock : held_) {
    ReleaseHeldLock(lock);
  }
  count_.Reset();
  locked_ = false;
}

}  // namespace dirhead::posix
