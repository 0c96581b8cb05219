// Files replaced whole or not at all: a replacement writes to a temporary
// file beside the target (beside the final target of a symbolic link),
// which Commit syncs (when durable and not synced ahead) and renames over
// the target, keeping the mode, owner, group and extended attributes of
// the file it replaces (see kept_attributes.h), and whose folder
// OpenReplacements::SyncFolders syncs; a character device is written in
// place instead. Once finished, a replacement holds no descriptor of its
// temporary, only its folder's (the one the folders walked keep, where
// there was room): Sync and Commit find the temporary again by name in
// that folder, never through a link, and refuse it (ESTALE) unless it is
// still the file created.
#ifndef DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_
#define DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/releaser.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/temporaries.h"

namespace dirhead::posix {

class OpenReplacements;

// A replacement, and its entry in its file system's list: the object
// exists before its descriptor or its temporary does, and whatever fails
// or throws on the way, destroying it uncommitted takes them away again
// (it closes the descriptor and removes the temporary, which the signal
// handler then forgets: in that order, so that a signal in between still
// finds it). Used on the thread that made it.
class OpenReplacement final : public Replacement {
 public:
  // Joins `owner`'s list; nothing is made until Start.
  OpenReplacement(OpenReplacements* owner, std::string path,
                  Durability durability);
  ~OpenReplacement() override;
  OpenReplacement(const OpenReplacement&) = delete;
  OpenReplacement& operator=(const OpenReplacement&) = delete;

  // Walks to the target and refuses what may not be written (see
  // ExamineWriteTarget); opens a character device for writing, or else
  // creates the temporary with the target's owner, group, mode and
  // extended attributes. Everything that can run out of memory happens
  // before the temporary is created. A full disk at the creation waits for
  // the releaser and is tried once more; a folder that takes no new file
  // is kFolderTakesNoFile, and a temporary the signal handler has no room
  // for kNoMemory.
  Status Start();

  // Appends all of `bytes` (a device's failure is kDeviceError); a full
  // disk waits for the releaser and the rest is tried once more when a
  // replaced file was waiting or was let go since the write began. EBADF
  // once finished, committed or dropped.
  Status Append(std::string_view bytes) override;
  // Closes the descriptor (a device's too), keeping its folder's; a close's
  // failure is returned. Again, kOk; EBADF after Commit or a drop.
  Status Finish() override;
  // Syncs a durable file's data now (by name once finished), so that
  // Commit only renames; the first Sync of a group starts the disk writes
  // of every durable replacement open and waiting. Nothing for a scratch
  // file, a device or one synced already. A failure drops the replacement:
  // it is never synced again, nor put in place.
  Status Sync() override;
  // Syncs (when durable and not synced ahead) and renames the temporary
  // over the target, leaving a durable file's folder to SyncFolders (noted
  // before the rename: no memory to note it is kNoMemory, with nothing
  // renamed); a device is closed. A failure drops the replacement and
  // leaves the old content in place.
  Status Commit() override;

  // Gives the replacement up, as its destructor would: the object stays,
  // and fails whatever it is asked. Never fails.
  void Drop() noexcept;

  // Whether SyncTogether of `owner` may sync it with its whole file
  // system: durable, finished and not yet synced.
  bool AwaitsGroupSync(const OpenReplacements* owner) const;
  // The file system its temporary is on.
  dev_t Device() const { return temporary_device_; }
  // The path as the caller gave it.
  const std::string& path() const { return path_; }
  // Its folder found again, for a sync of the file system that holds it:
  // the descriptor (still the replacement's), or -1 with `*error`.
  int FolderForSync(int* error);
  // Made durable with its whole file system: Commit only renames it. The
  // folder found for the sync goes, as after Sync.
  void SyncedWithFileSystem();

  // Takes the object out of its file system's list, whose lock the caller
  // holds; it then holds nothing of the file system.
  void Leave() noexcept;

 private:
  // Where the replacement is in its life. Each step is one of the moves
  // MoveTo allows; what it holds follows from it: a temporary from
  // kWriting to kSynced (none for a device), a descriptor while writing
  // and until Commit unless Finish gave it up.
  enum class Life {
    kStarting,       // nothing made yet
    kWriting,        // the temporary (or the device) open, taking bytes
    kWritesStarted,  // likewise, its disk writes started by a group's Sync
    kFinished,       // every byte in, the descriptor given up
    kSynced,         // durable now: Commit only renames
    kCommitted,      // in place of the target: nothing more to do
    kDropped,        // given up: the temporary removed
  };

  // Moves to `next`; asserts that the move is one the life allows.
  void MoveTo(Life next) noexcept;
  // Whether the temporary exists now and is this replacement's to remove.
  bool HoldsTemporary() const noexcept;
  // Drops it: the temporary's name is removed only when it still holds
  // the file made, unless `descriptor_held`, which says the descriptor was
  // held until now and nobody could have swapped the name.
  void Abandon(bool descriptor_held) noexcept;
  // kOk while the replacement may still be synced or committed.
  Status Usable() const;
  // The temporary's own name in its folder.
  const char* TemporaryName() const;
  // The file at the target's name, held so that the rename leaves its
  // freeing to the releaser; none when there is none to hold.
  OwnedDescriptor HoldReplaced() const noexcept;
  // The releaser's count of files let go, to read before a call that may
  // meet a full disk; 0 once the file system dropped it.
  std::uint64_t Released() const noexcept;
  // A full disk may be the replaced files not yet let go: for a failure
  // with `error` of a call begun at `released_before`, lets go of them,
  // and true when any was waiting or was let go since.
  bool MadeRoom(int error, std::uint64_t released_before) noexcept;
  // The folder found again once Finish let it go: walked anew under the
  // link rule, and the same folder as at the start. 0, or the errno of the
  // failure; another folder gives ESTALE.
  int FindFolderAgain();
  // The temporary found again by its name, which nobody may have put
  // another file under: a link is not followed, and the file must be the
  // one created. 0, or the errno of the failure; a different file gives
  // ESTALE.
  int ReopenTemporary(OwnedDescriptor* descriptor);
  bool IsTemporary(const struct stat& status) const;
  // Syncs the temporary found again by name: 0, or the errno of the
  // failure. The folder stays found, for Commit.
  int SyncByName();
  // 0 when the temporary's name still holds the file this replacement
  // made; else its errno, or ESTALE. Where the folder is not held (a
  // replacement dropped after Finish), by the name as walked at the start.
  int CheckSameFile() const noexcept;
  // A character device cannot be replaced; it is written as it is.
  Status StartOnDevice();
  // Creates the temporary file from its "XXXXXX" pattern, named in the
  // handler's slot before it is made, so that the handler knows of it
  // from the moment it exists; without a slot nothing is made. `*created`
  // is what the new file is, made with `mode` less the mask.
  Status CreateTemporary(mode_t mode, struct stat* created);
  // The writes of every open durable replacement waiting for its sync
  // start before the first wait, so that the file system can put them all
  // in one commit. A replacement alone is synced at once instead.
  void StartGroupWrites();
  // Before a durable rename: notes the folder for SyncFolders, with its
  // path as path_ spells it, `*made` true when the entry is new. 0, or
  // ENOMEM (nothing noted), or EBADF once the file system dropped it.
  int NoteFolderToSync(bool* made) noexcept;
  // After a failed rename: takes back the entry NoteFolderToSync made.
  void ForgetFolderToSync() noexcept;
  // Put in place: its folder waits for SyncFolders, so that a group's
  // folder is synced once, through the descriptor the rename went through.
  void LeaveFolderToSync() noexcept;
  Status DeviceFailure(int error) const;
  // The failure of a Sync or Commit that met `error`; a link found at the
  // temporary's name is kAccessDenied, kPlantedLink, with its owner.
  Status FailureOf(int error) const;

  const std::string path_;  // as the caller gave it
  const Durability durability_;
  OpenReplacements* owner_;  // nullptr once the file system dropped it
  OpenReplacement* previous_ = nullptr;
  OpenReplacement* next_ = nullptr;
  Life life_ = Life::kStarting;
  bool device_ = false;         // written in place, no temporary file
  bool replaces_file_ = false;  // an ordinary file had the name
  std::string folder_;          // the target's, with its final "/"
  std::string name_;            // the target's name in its folder
  // The folder while it is of use, never after Finish, Sync or Commit let
  // it go; its device and inode, to know it again.
  OwnedDescriptor folder_descriptor_;
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
  std::string temporary_;  // the file being written
  dev_t temporary_device_ = 0;
  ino_t temporary_inode_ = 0;
  OwnedDescriptor descriptor_;         // the temporary's, or the device's
  std::optional<TemporarySlot> slot_;  // the signal handler's
};

// The replacements of one file system, and what they share: the folders
// walked, the releaser of the files they replace, the folders their
// commits leave to SyncFolders, and the folders they were written in.
class OpenReplacements {
 public:
  // Neither `folders` nor `releaser` is owned; both outlive this.
  OpenReplacements(FolderCache* folders, Releaser* releaser);
  // Drops every replacement still open and syncs the folders left, their
  // failure told to nobody.
  ~OpenReplacements();
  OpenReplacements(const OpenReplacements&) = delete;
  OpenReplacements& operator=(const OpenReplacements&) = delete;

  // Starts replacing `path` (as FileSystem::Replace): the replacement
  // owns its descriptor and temporary, and is used on the thread that
  // made it. The stopping signals' handler keeps the temporaries of
  // kMaxReplacementsAtOnce replacements, each by its folder's descriptor
  // and its name; one it has no room for is refused (kNoMemory) and leaves
  // nothing behind. The first Sync of a
  // durable replacement whose disk writes have not started, while other
  // durable replacements are open unsynced, starts the writes of all of
  // them before it waits for its own, so that one disk commit carries the
  // whole group. A durable Commit leaves its folder to SyncFolders. A
  // failed Sync drops its replacement. The file a Commit
  // replaces is handed to the releaser, and a full disk waits for the
  // releaser before the write or the creation that met it is tried once
  // more. The first replacement in a folder removes from it the
  // temporaries whose writer is gone. A refused start creates nothing.
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement);

  // Makes `files` durable with one syncfs of their file system when they
  // are all this group's, durable, finished and not yet synced, on one
  // file system: true, with the outcome in `*status` (a failed syncfs is
  // the first file's, `*failed` 0, and drops every one of them, as a
  // failed Sync drops its file); each is then as its Sync would leave it.
  // False, with nothing done, for any other group or where the system cannot
  // sync a file system so: the caller syncs them a file at a time.
  bool SyncTogether(std::span<Replacement* const> files, std::size_t* failed,
                    Status* status);

  // Syncs the folders that durable Commits left to it, each once, through
  // the descriptor its rename went through, all of them whatever the
  // others do; the first failure is returned, with the folder's path as
  // the first file renamed there spelled it ("lists/", "" for the current
  // folder), and no folder is synced again.
  Status SyncFolders() noexcept;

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
  // A folder SyncFolders is to sync: the descriptor a rename went through
  // (none while the first rename there is under way), and its path as
  // that rename's file spelled it.
  struct UnsyncedFolder {
    OwnedDescriptor descriptor;
    std::string path;
  };
  // The folders SyncFolders is to sync, by device and inode.
  std::map<std::pair<dev_t, ino_t>, UnsyncedFolder> unsynced_folders_;
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_REPLACEMENT_H_
