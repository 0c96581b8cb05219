// Files replaced whole or not at all: a replacement writes to a temporary
// file beside the target (beside the final target of a symbolic link),
// which Commit syncs (when durable and not synced ahead) and renames over
// the target, keeping the mode, owner, group and extended attributes of
// the file it replaces (see kept_attributes.h); a character device is
// written in place instead. Once finished, a replacement holds no
// descriptor: Sync and Commit find the temporary again by name, never
// through a link, and refuse it (ESTALE) unless it is still the file
// created.
#ifndef DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_
#define DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/releaser.h"
#include "platform/posix/temporaries.h"

namespace dirhead::posix {

class OpenReplacement;

// The replacements of one file system, and what they share: the folders
// walked, the releaser of the files they replace, the folders their
// commits leave to SyncFolders, and the folders they were written in.
class OpenReplacements {
 public:
  // Neither `folders` nor `releaser` is owned; both outlive this.
  OpenReplacements(FolderCache* folders, Releaser* releaser);
  // Drops every replacement still open and syncs the folders left.
  ~OpenReplacements();
  OpenReplacements(const OpenReplacements&) = delete;
  OpenReplacements& operator=(const OpenReplacements&) = delete;

  // Starts replacing `path` (as FileSystem::Replace): the replacement
  // owns its descriptor and temporary, and is used on the thread that
  // made it. The stopping signals' handler keeps the temporaries of
  // kMaxReplacementsAtOnce replacements whose temporary's path is shorter
  // than 252 bytes, and of 16 with longer paths; one it has no room for is
  // refused (kNoMemory) and leaves nothing behind. The first Sync of a
  // durable replacement whose disk writes have not started, while other
  // durable replacements are open unsynced, starts the writes of all of
  // them before it waits for its own, so that one disk commit carries the
  // whole group. A durable Commit not synced ahead syncs the folder at
  // once; one synced ahead leaves it to SyncFolders. The file a Commit
  // replaces is handed to the releaser, and a full disk waits for the
  // releaser before the write or the creation that met it is tried once
  // more. The first replacement in a folder removes from it the
  // temporaries whose writer is gone. A refused start creates nothing.
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement);

  // Makes `files` durable with one syncfs of their file system when they
  // are all this group's, durable, finished and not yet synced, on one
  // file system: true, with the outcome in `*status` (a failed syncfs is
  // the first file's, `*failed` 0, and syncs none of them); each is then
  // as its Sync would leave it. False, with nothing done, for any other
  // group or where the system cannot sync a file system so: the caller
  // syncs them a file at a time.
  bool SyncTogether(std::span<Replacement* const> files, std::size_t* failed,
                    Status* status);

  // Syncs the folders that Commits left to it, each once, through the
  // descriptor its rename went through. Never fails.
  void SyncFolders() noexcept;

  // Drops every replacement still open (as its destructor would; the
  // object stays, and fails whatever it is asked).
  void DropAll() noexcept;

 private:
  friend class OpenReplacement;

  FolderCache* const folders_;
  Releaser* const releaser_;
  TemporaryFolders temporary_folders_;
  // Guards the list and the folders below. Readers never take it.
  std::mutex mutex_;
  // The replacements that are open, linked through themselves so that
  // joining the list cannot run out of memory.
  OpenReplacement* first_open_ = nullptr;
  // The folders SyncFolders is to sync, by device and inode: a descriptor
  // of each.
  std::map<std::pair<dev_t, ino_t>, int> unsynced_folders_;
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_
