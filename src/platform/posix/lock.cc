#include "platform/posix/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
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

// A lock file that only this user can open: a regular file of its own,
// with no other name. Anything else at the name (a link, another's file, a
// hard link to a file elsewhere) is removed and made anew, never opened
// through.
OwnedDescriptor OpenLockFile(int folder, struct stat* status) {
  constexpr int kFlags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  OwnedDescriptor file(Retried([&] {
    return ActiveSystemCalls().openat(folder, kLockName, kFlags | O_CREAT,
                                      0600);
  }));
  if (file.valid() && fstat(file.get(), status) == 0 &&
      S_ISREG(status->st_mode) && status->st_uid == geteuid() &&
      status->st_nlink == 1) {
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
  if (file.valid() && fstat(file.get(), status) != 0) {
    const int error = errno;
    file.Reset();
    errno = error;
  }
  return file;
}

// Takes the lock file of `folder` ("" for the current one, which
// `folders` keeps; `shown` in a status). kOk with nothing held where the
// file system cannot lock.
Status TakeLock(const std::string& folder, const std::string& shown,
                FolderCache* folders, HeldLock* lock) {
  const std::string lock_path = folder + kLockName;
  if (folder.empty()) {
    if (Status status = folders->CurrentFolder(&lock->folder); !status.ok()) {
      return SystemFailure(shown, status.system_error);
    }
  } else {
    lock->folder.Reset(Retried([&] {
      return ActiveSystemCalls().open(folder.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }));
    if (!lock->folder.valid()) {
      return SystemFailure(shown, errno);
    }
  }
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
        return Failure(shown, IoStatus::kLocked, error);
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
  return Decided(shown, IoStatus::kLocked);
}

// The folder that "COUNT" in the current folder is a link into, when that
// is another folder than the current one.
std::optional<std::string> CountFolderElsewhere() {
  constexpr const char* kCount = "COUNT";
  struct stat link {};
  if (lstat(kCount, &link) != 0 || !S_ISLNK(link.st_mode)) {
    return std::nullopt;
  }
  std::string target;
  if (!FinalTarget(kCount, kCount, &target).ok()) {
    return std::nullopt;  // the run refuses "COUNT" itself
  }
  const std::string folder = FolderOf(target);
  struct stat here {};
  struct stat there {};
  if (folder.empty() || stat(".", &here) != 0 ||
      stat(folder.c_str(), &there) != 0 || !S_ISDIR(there.st_mode) ||
      (here.st_dev == there.st_dev && here.st_ino == there.st_ino)) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

WorkingFolderLock::~WorkingFolderLock() { Release(); }

Status WorkingFolderLock::Take(FolderCache* folders) {
  if (locked_) {
    return {};
  }
  HeldLock here;
  if (Status status = TakeLock("", "", folders, &here); !status.ok()) {
    return status;
  }
  HeldLock there;
  if (const std::optional<std::string> folder = CountFolderElsewhere()) {
    if (Status status = TakeLock(*folder, *folder, folders, &there);
        !status.ok()) {
      ReleaseHeldLock(here);
      return status;
    }
  }
  held_[0] = std::move(here);
  held_[1] = std::move(there);
  locked_ = true;
  return {};
}

void WorkingFolderLock::Release() noexcept {
  for (HeldLock& lock : held_) {
    ReleaseHeldLock(lock);
  }
  locked_ = false;
}

}  // namespace dirhead::posix
