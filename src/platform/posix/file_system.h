// The POSIX file system: the one object that ties the platform's pieces
// together, as the run sees it.
#ifndef DIRHEAD_PLATFORM_POSIX_FILE_SYSTEM_H_
#define DIRHEAD_PLATFORM_POSIX_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/lock.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/releaser.h"
#include "platform/posix/replacement.h"

namespace dirhead {

// Files are replaced whole or not at all: a replacement writes to a
// temporary file beside the target (beside the final target of a symbolic
// link), named ".<name>.dirhead-<pid>-<start>-XXXXXX" after the process
// that writes it and the time it started, which Commit syncs (when durable
// and not synced ahead) and renames over the target, keeping the mode of
// the file it replaces, its owner and group as far as this user may set
// them, and its extended attributes; a new file is always readable and
// writable by its owner. Every path is walked a name at a time from folder
// descriptors, never through a link the kernel follows by itself: a
// symbolic link anywhere on it, a folder's too, is followed only when it
// belongs to this user or to root and has one name (else kAccessDenied,
// kForeignLink, or kLinkWithOtherNames for one of more names), and the
// file is opened, created and renamed relative to
// the folder the walk reached. The folder part of a path ("lists/" of
// "lists/DIR1") is walked once and its folder kept open until the file
// system ends (a few dozen folders at most), so that later paths in it walk
// only their last name: a folder checked once stays the folder used, which
// no later swap on the way can redirect; one removed since is walked anew,
// and relative ones again after EnterFolder. Only regular
// files are read; character devices are written in place, and FIFOs,
// sockets and block devices are refused (kAccessDenied, with their kind),
// without waiting. Interrupted calls are repeated, and a descriptor set
// non-blocking is waited for. A backslash in a path counts as "/". Every
// failure keeps the errno that decided it (0 where the platform decided by
// itself) and the path as given. The first replacement in a folder removes
// from it the temporaries of this user's that a run killed outright left,
// whose writer is no longer running.
class PosixFileSystem : public FileSystem {
 public:
  // The smallest group SyncAll syncs with one call: below it, the syncs of
  // each file cost less than one of the whole file system.
  static constexpr std::size_t kOneSyncForGroupsOf = 16;

  // Gives a closed descriptor 0, 1 or 2 /dev/null, read-only, so that no
  // file opened later takes its place (ends the process with status 1 when
  // even that fails). Installs handlers so that every signal that ends a
  // process by default (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1/2, the
  // timers', SIGXCPU, SIGIO, the real-time ones, and the faults SIGSEGV,
  // SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) removes the temporary files
  // and the lock files, writes "dirhead: stopped by SIGTERM" (the signal's
  // own name), "; " and the stop note if one is set, and a line end to the
  // standard error, then ends the process by that signal. A signal the
  // process was started with ignored stays ignored, and a fault signal
  // that already has a handler (a sanitizer's) keeps it. SIGPIPE and
  // SIGXFSZ are ignored, so that the failed write is reported instead.
  PosixFileSystem();
  // Drops every replacement still open (as its destructor would; the
  // object stays, and fails whatever it is asked), syncs the folders left
  // to SyncFolders (a failure is told to nobody: the run has ended) and
  // releases the lock.
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // The reader owns its descriptor and needs nothing of the file system.
  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override;
  // The replacement owns its descriptor and temporary, and is used on the
  // thread that made it. The stopping signals' handler keeps the
  // temporaries of kMaxReplacementsAtOnce replacements, each by the
  // descriptor of the folder it is made in, held until it is gone, and its
  // name; one it has no room for is refused (kNoMemory) and leaves nothing
  // behind. The first
  // Sync of a durable replacement whose disk writes have not started, while
  // other durable replacements are open unsynced, starts the writes of all of
  // them before it waits for its own, so that one disk commit carries the whole
  // group. A failed Sync drops its replacement, which is never synced
  // again. A durable Commit leaves its folder to SyncFolders (noted before
  // the rename: without the memory for it, kNoMemory and nothing renamed).
  // Finish closes the descriptor
  // and leaves the disk writes to the sync; Sync and Commit then
  // open the temporary again by name, never through a link, and refuse it
  // (ESTALE) unless it is still the file created. The file a Commit
  // replaces is let go on a thread of the file system's, so that freeing
  // it (a wait for the disk where it discards freed blocks) keeps nobody
  // waiting: not the first 16 (a run of a few headers pays for no
  // thread), at most 64 at once, none while the process's descriptor
  // limit is below 1024 or the descriptor's number in its upper half, and
  // a full disk waits for all of them before the write or the creation
  // that met it is tried once more. All are let go when the file system
  // ends.
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override;
  // The refusals Replace would meet: the same link rule and kinds, and a
  // folder that must take the temporary (kAccessDenied,
  // kFolderTakesNoFile, with the errno of the access check).
  Status ProbeReplace(const std::string& path) override;
  // Opened once for reading and writing, never through a link the link
  // rule refuses; a new file gets the mode a new header gets. Rewrite
  // writes from the start and cuts the file to the bytes' length while the
  // open file has one name, and else replaces it whole, as Replace would,
  // without a sync, and opens the new file; a
  // character device is only written, and read back is refused
  // (kAccessDenied, kCharacterDevice). ReadBack's reader has a descriptor
  // of its own and reads by position, so it outlives the scratch file.
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* scratch) override;
  // chdir to the folder a link at the path's end names, under the link
  // rule; a missing path or one that is no folder is kPathNotFound.
  Status EnterFolder(const std::string& path) override;
  // An flock on ".dirhead.lock" in the current folder and in the folder
  // "COUNT" links into, where that is another (the one the walk to it
  // opened), made with mode 0600: a name that holds anything but a regular
  // file of this user's with mode 0600 and one link is removed and made
  // anew, never used, so that nobody who may not write the folder can hold
  // the run out, and no link is followed; and an flock on "COUNT" itself
  // while it has more than one name. A lock file that cannot be made is
  // refused with its path and errno; another run's lock is kLocked. Where
  // the file system cannot lock (ENOLCK, EOPNOTSUPP, EINVAL), kOk without
  // a lock. A stopping signal removes the files as ReleaseLock does.
  Status LockWorkingFolder() override;
  // The same rules, from what is there now: a lock file to be made needs a
  // folder that takes a new file; one that another process holds (as
  // /proc/locks tells) is kLocked.
  Status ProbeLock() override;
  // Removes each lock file's name while it is still locked, then closes it.
  void ReleaseLock() noexcept override;
  // The threads that let go of replaced files (at most 4, the default);
  // with none, each is let go by the rename. Before the first Replace.
  void SetReleasingThreads(int threads) noexcept;
  // One syncfs for a group (on Linux) when it pays: at least
  // kOneSyncForGroupsOf replacements of this file system's, every one
  // durable, finished and not yet synced, all on one file system. That
  // system is synced through the first one's folder, found again under the
  // link rule, and each is then synced as its Sync would leave it: Commit
  // checks that the name still holds the file, renames it and leaves the
  // folder to SyncFolders. A failed syncfs is the first file's failure
  // (`*failed` 0) and drops every one of them: none is synced again or put
  // in place. Any other group is synced a file at a time.
  Status SyncAll(std::span<Replacement* const> files,
                 std::size_t* failed) override;
  // kFile only for a regular file with one name (st_nlink 1), reached
  // through no link on the way.
  PathKind KindOf(const std::string& path) override;
  // The default's answers, each path's kind looked at in the folder the
  // walks keep for its folder part, with one look at its last name; a path
  // whose folder is not kept yet is walked as KindOf walks it.
  bool MayReadBefore(const std::string& listing,
                     std::span<const std::string> written) override;
  // Each folder a durable Commit left, once, through the descriptor its
  // rename went through (fsync), every one whatever the others do; the
  // first failure is returned with its errno and the folder's path as the
  // first header renamed there spelled it ("lists/" of "lists/DIR1.HED",
  // "" for the current folder).
  Status SyncFolders() override;
  // For what this process may not write, who may by its permission bits:
  // its owner when the owner's write bit is set (and search bit, for a
  // folder), its group likewise, each by name or else by number.
  PathFacts Inspect(const std::string& path) override;
  // Read through the path as given, backslashes as "/", links followed by
  // the system: it only looks.
  std::vector<std::string> FolderNames(const std::string& path) override;

 private:
  // KindOf's answer, from the folder kept for `path`'s folder part where
  // there is one.
  PathKind KindInKeptFolder(const std::string& path);

  // The folders walked, kept open until the file system ends.
  posix::FolderCache folders_;
  // Lets go of the files that Commit replaced, on threads of its own.
  posix::Releaser releaser_;
  // The replacements open, and the folders they leave to SyncFolders.
  posix::OpenReplacements replacements_;
  posix::WorkingFolderLock lock_;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_POSIX_FILE_SYSTEM_H_
