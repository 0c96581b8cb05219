#include "platform/posix/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/kept_attributes.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {

// The object is the file's entry in the file system's list: it exists
// before its descriptor or its temporary does, and whatever fails or throws
// on the way, destroying it takes them away again.
class OpenReplacement final : public Replacement {
 public:
  OpenReplacement(OpenReplacements* owner, std::string path,
                  Durability durability)
      : path_(std::move(path)), durability_(durability), owner_(owner) {
    const std::lock_guard lock(owner_->mutex_);
    next_ = owner_->first_open_;
    if (next_ != nullptr) {
      next_->previous_ = this;
    }
    owner_->first_open_ = this;
  }

  ~OpenReplacement() override {
    Drop();
    if (owner_ != nullptr) {
      const std::lock_guard lock(owner_->mutex_);
      Leave();
    }
  }

  OpenReplacement(const OpenReplacement&) = delete;
  OpenReplacement& operator=(const OpenReplacement&) = delete;

  // Everything that can run out of memory happens before the temporary is
  // created; after that only system calls follow, and a failure's status.
  Status Start() {
    WriteTarget examined;
    if (Status status = ExamineWriteTarget(path_, &examined, owner_->folders_);
        !status.ok()) {
      return status;
    }
    const std::string target = std::move(examined.target);
    folder_ = examined.walked.folder_path;
    name_ = examined.walked.name;
    folder_descriptor_ = std::move(examined.walked.folder);
    if (examined.walked.folder_known) {
      folder_device_ = examined.walked.folder_device;
      folder_inode_ = examined.walked.folder_inode;
    } else {
      struct stat folder {};
      if (fstat(folder_descriptor_.get(), &folder) != 0) {
        return SystemFailure(path_, errno);
      }
      folder_device_ = folder.st_dev;
      folder_inode_ = folder.st_ino;
    }
    const struct stat& existing = examined.existing;
    if (examined.exists && S_ISCHR(existing.st_mode)) {
      return StartOnDevice();
    }
    replaces_file_ = examined.exists && S_ISREG(existing.st_mode);
    const std::vector<ExtendedAttribute> attributes =
        examined.exists
            ? ExtendedAttributesOf(folder_descriptor_.get(), name_, target)
            : std::vector<ExtendedAttribute>();
    temporary_ = TemporaryPattern(
        target, owner_->temporary_folders_.FirstInFolder(
                    folder_descriptor_.get(), {folder_device_, folder_inode_}));
    if (temporary_.size() >= kMaxPath) {
      return Decided(path_, IoStatus::kBadName);
    }
    // Made with the bits it is to have where it can be, so that it seldom
    // needs an fchmod: the old file's, but nobody else's write bit before
    // the owner is set; a new file's, as the mask decides.
    const mode_t new_mode = examined.exists ? 0 : CreationMode();
    const mode_t made_mode =
        examined.exists ? (existing.st_mode & 0755) | 0600 : new_mode;
    struct stat created {};
    if (Status status = CreateTemporary(made_mode, &created); !status.ok()) {
      return status;
    }
    if (const int error =
            examined.exists
                ? KeepAttributes(descriptor_, existing, created, attributes)
            : (created.st_mode & 07777) == new_mode
                ? 0
                : SetMode(descriptor_, new_mode);
        error != 0) {
      return SystemFailure(path_, error);
    }
    return {};
  }

  Status Append(std::string_view bytes) override {
    if (descriptor_ < 0) {
      return SystemFailure(path_, EBADF);
    }
    std::size_t written = 0;
    int error = WriteAll(descriptor_, bytes, &written);
    if (!device_ && MadeRoom(error)) {
      error = WriteAll(descriptor_, bytes.substr(written));
    }
    if (error == 0) {
      return {};
    }
    if (device_) {
      return DeviceFailure(error);
    }
    return SystemFailure(path_, error);
  }

  Status Finish() override {
    if (descriptor_ < 0) {
      return finished_ ? Status() : SystemFailure(path_, EBADF);
    }
    finished_ = true;
    if (device_) {
      if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
          error != 0) {
        return DeviceFailure(error);
      }
      return {};
    }
    // Its bytes wait in memory for the group's sync: one syncfs hands the
    // disk a whole group's writes for less than starting each file's here
    // cost the run, and a sync of each file writes its own.
    folder_descriptor_.Reset();
    if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
        error != 0) {
      return SystemFailure(path_, error);
    }
    return {};
  }

  Status Sync() override {
    if (device_ || durability_ == Durability::kScratch || synced_) {
      return Usable();
    }
    if (descriptor_ < 0) {
      if (!finished_) {
        return SystemFailure(path_, EBADF);
      }
      const int error = SyncByName();
      // Waiting for its Commit, it holds no folder either.
      folder_descriptor_.Reset();
      if (error != 0) {
        (void)MadeRoom(error);  // for the run's next try
        return SystemFailure(path_, error);
      }
      synced_ = true;
      return {};
    }
    if (!writes_started_) {
      StartGroupWrites();
    }
    if (Retried([&] { return ActiveSystemCalls().fsync(descriptor_); }) != 0) {
      const int error = errno;
      (void)MadeRoom(error);  // for the run's next try
      return SystemFailure(path_, error);
    }
    synced_ = true;
    return {};
  }

  Status Commit() override {
    if (Status status = Usable(); !status.ok()) {
      return status;
    }
    if (device_) {
      if (descriptor_ >= 0) {
        if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
            error != 0) {
          return DeviceFailure(error);
        }
      }
      ended_ = true;
      return {};
    }
    // The new content must be whole on disk before it takes the old one's
    // place; a failed sync or close can be the first sign of a full disk.
    int error = 0;
    const bool must_sync = durability_ == Durability::kDurable && !synced_;
    if (descriptor_ >= 0) {
      if (must_sync && Retried([&] {
                         return ActiveSystemCalls().fsync(descriptor_);
                       }) != 0) {
        error = errno;
      }
      const int close_error = CloseDescriptor(std::exchange(descriptor_, -1));
      if (error == 0) {
        error = close_error;
      }
    } else {
      // Finished: the name is found again, and must still be the file this
      // replacement made.
      error = must_sync ? SyncByName() : FindFolderAgain();
      if (error == 0 && !must_sync) {
        error = CheckSameFile();
      }
    }
    const int replaced = error == 0 ? HoldReplaced() : -1;
    if (error == 0 && Retried([&] {
                        return ActiveSystemCalls().rename(
                            folder_descriptor_.get(), TemporaryName(),
                            folder_descriptor_.get(), name_.c_str());
                      }) != 0) {
      error = errno;
    }
    if (replaced >= 0 && (error != 0 || owner_ == nullptr ||
                          !owner_->releaser_->Take(replaced))) {
      close(replaced);
    }
    if (error != 0) {
      (void)MadeRoom(error);  // for the run's next try
      Drop();
      return SystemFailure(path_, error);
    }
    ended_ = true;
    temporary_created_ = false;  // it is the target now
    ForgetTemporary(*slot_);
    slot_.reset();
    if (synced_) {
      LeaveFolderToSync();
    } else if (durability_ == Durability::kDurable) {
      // The rename is in place either way; this only hastens it to disk.
      (void)Retried(
          [&] { return ActiveSystemCalls().fsync(folder_descriptor_.get()); });
    }
    folder_descriptor_.Reset();
    return {};
  }

  // The file at the target's name, held so that the rename leaves its
  // freeing to the releaser; -1 when there is none to hold.
  int HoldReplaced() const noexcept {
#ifdef O_PATH
    if (replaces_file_ && owner_ != nullptr && owner_->releaser_->Wanted()) {
      return openat(folder_descriptor_.get(), name_.c_str(),
                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
#endif
    return -1;
  }

  // A full disk may be the replaced files not yet let go: for a failure
  // with `error`, lets go of them, and true when any was waiting.
  bool MadeRoom(int error) noexcept {
    return owner_ != nullptr && owner_->releaser_->MadeRoomFor(error);
  }

  // Closes the descriptor and removes the temporary, which the signal
  // handler then forgets: in that order, so that a signal in between still
  // finds it.
  void Drop() noexcept {
    ended_ = true;
    if (descriptor_ >= 0) {
      close(std::exchange(descriptor_, -1));
    }
    // Once the descriptor is given up, the name is removed only while it
    // still holds this replacement's file: what another put there stays.
    if (temporary_created_ && (!finished_ || CheckSameFile() == 0)) {
      if (folder_descriptor_.get() >= 0) {
        unlinkat(folder_descriptor_.get(), TemporaryName(), 0);
      } else {
        unlink(temporary_.c_str());
      }
    }
    temporary_created_ = false;
    folder_descriptor_.Reset();
    if (slot_) {
      ForgetTemporary(*slot_);
      slot_.reset();
    }
  }

  // Whether SyncAll of `owner` may sync it with its whole file system:
  // durable, finished and not yet synced.
  bool AwaitsGroupSync(const OpenReplacements* owner) const {
    return owner_ == owner && !device_ && durability_ == Durability::kDurable &&
           finished_ && descriptor_ < 0 && !ended_ && !synced_;
  }

  // The file system its temporary is on.
  dev_t Device() const { return temporary_device_; }

  const std::string& path() const { return path_; }

  // Its folder found again, for a sync of the file system that holds it:
  // the descriptor, or -1 with `*error`.
  int FolderForSync(int* error) {
    *error = FindFolderAgain();
    return *error == 0 ? folder_descriptor_.get() : -1;
  }

  // Made durable with its whole file system: Commit only renames it. The
  // folder found for the sync goes, as after Sync.
  void SyncedWithFileSystem() {
    synced_ = true;
    folder_descriptor_.Reset();
  }

  // Takes the object out of its file system's list, whose lock the caller
  // holds.
  void Leave() noexcept {
    if (previous_ != nullptr) {
      previous_->next_ = next_;
    } else {
      owner_->first_open_ = next_;
    }
    if (next_ != nullptr) {
      next_->previous_ = previous_;
    }
    previous_ = nullptr;
    next_ = nullptr;
    owner_ = nullptr;
  }

 private:
  // kOk while the replacement may still be synced or committed: it holds
  // its descriptor or gave it up in Finish.
  Status Usable() const {
    if (ended_ || (descriptor_ < 0 && !finished_)) {
      return SystemFailure(path_, EBADF);
    }
    return {};
  }

  // The temporary's own name in its folder.
  const char* TemporaryName() const {
    return temporary_.c_str() + folder_.size();
  }

  // The folder found again once Finish let it go: walked anew under the
  // link rule, and the same folder as at the start. 0, or the errno of the
  // failure; another folder gives ESTALE.
  int FindFolderAgain() {
    if (folder_descriptor_.get() >= 0) {
      return 0;
    }
    Walked walked;
    const Status status = Walk(path_, SystemPath(path_), true, &walked,
                               owner_ != nullptr ? owner_->folders_ : nullptr);
    struct stat folder {};
    if (status.ok() && !walked.folder_known &&
        fstat(walked.folder.get(), &folder) == 0) {
      walked.folder_known = true;
      walked.folder_device = folder.st_dev;
      walked.folder_inode = folder.st_ino;
    }
    if (!status.ok() || walked.name != name_ || !walked.folder_known ||
        walked.folder_device != folder_device_ ||
        walked.folder_inode != folder_inode_) {
      return status.system_error != 0 ? status.system_error : ESTALE;
    }
    folder_descriptor_ = std::move(walked.folder);
    return 0;
  }

  // The temporary found again by its name, which nobody may have put
  // another file under: a link is not followed, and the file must be the
  // one created. 0, or the errno of the failure; a different file gives
  // ESTALE.
  int ReopenTemporary(int* descriptor) {
    if (const int error = FindFolderAgain(); error != 0) {
      return error;
    }
    *descriptor = Retried([&] {
      return ActiveSystemCalls().openat(
          folder_descriptor_.get(), TemporaryName(),
          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    });
    if (*descriptor < 0) {
      return errno;
    }
    struct stat status {};
    if (fstat(*descriptor, &status) != 0) {
      const int error = errno;
      close(std::exchange(*descriptor, -1));
      return error;
    }
    if (!IsTemporary(status)) {
      close(std::exchange(*descriptor, -1));
      return ESTALE;
    }
    return 0;
  }

  bool IsTemporary(const struct stat& status) const {
    return S_ISREG(status.st_mode) && status.st_dev == temporary_device_ &&
           status.st_ino == temporary_inode_;
  }

  // 0, or the errno of the failure. The folder stays found, for Commit.
  int SyncByName() {
    int descriptor = -1;
    if (const int error = ReopenTemporary(&descriptor); error != 0) {
      return error;
    }
    int error = 0;
    if (Retried([&] { return ActiveSystemCalls().fsync(descriptor); }) != 0) {
      error = errno;
    }
    close(descriptor);
    return error;
  }

  // 0 when the temporary's name still holds the file this replacement
  // made; else its errno, or ESTALE. Where the folder is not held (a
  // replacement dropped after Finish), by the name as walked at the start.
  int CheckSameFile() const noexcept {
    struct stat status {};
    const int found = folder_descriptor_.get() >= 0
                          ? fstatat(folder_descriptor_.get(), TemporaryName(),
                                    &status, AT_SYMLINK_NOFOLLOW)
                          : lstat(temporary_.c_str(), &status);
    if (found != 0) {
      return errno;
    }
    return IsTemporary(status) ? 0 : ESTALE;
  }

  // A character device cannot be replaced; it is written as it is.
  Status StartOnDevice() {
    device_ = true;
    mode_t mode = 0;
    descriptor_ =
        OpenUnblocked(folder_descriptor_.get(), name_, O_WRONLY, &mode);
    folder_descriptor_.Reset();
    if (descriptor_ < 0) {
      const int error = errno;
      if (S_ISSOCK(mode)) {
        return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
      }
      return SystemFailure(path_, error, Refusal::kNotPermitted);
    }
    // Something else took the device's name since it was looked at.
    if (!S_ISCHR(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
    }
    MakeBlocking(descriptor_, mode);
    return {};
  }

  // Creates the temporary file from its "XXXXXX" pattern with the signals
  // held, so that the handler knows of it from the moment it exists; one
  // the handler has no room for is removed at once. `*created` is what
  // the new file is, made with `mode` less the mask.
  Status CreateTemporary(mode_t mode, struct stat* created) {
    const std::size_t random_part = temporary_.size() - 6;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      {
        const SignalsHeld held;
        descriptor_ = Retried([&] {
          temporary_.replace(random_part, 6, "XXXXXX");
          return ActiveSystemCalls().mkostemp(
              folder_descriptor_.get(), temporary_.data() + folder_.size(),
              O_CLOEXEC, mode);
        });
        if (descriptor_ < 0) {
          error = errno;
        } else {
          temporary_created_ = true;
          slot_ = RememberTemporary(temporary_);
          if (!slot_) {
            Drop();
          }
        }
      }
      // A full disk may be replaced files not yet let go, waited for with
      // the signals free; then the creation is tried once more.
      if (descriptor_ >= 0 || attempt > 0 || !MadeRoom(error)) {
        break;
      }
    }
    if (descriptor_ >= 0) {
      // What Sync and Commit check the name against once Finish let the
      // descriptor go.
      if (fstat(descriptor_, created) != 0) {
        return SystemFailure(path_, errno);
      }
      temporary_device_ = created->st_dev;
      temporary_inode_ = created->st_ino;
      return {};
    }
    // The handler's table is full: memory the file's bookkeeping lacks,
    // which a replacement alone, once the others are in place, finds.
    if (error == 0) {
      return Decided(path_, IoStatus::kNoMemory);
    }
    // No room for the new file is a full disk, as a write would find it.
    if (error == ENOSPC || error == EDQUOT) {
      return Failure(path_, IoStatus::kNoSpace, error);
    }
    // The folder takes no new file: its permissions or a read-only file
    // system.
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Failure(path_, IoStatus::kAccessDenied, error,
                     Refusal::kFolderTakesNoFile);
    }
    return SystemFailure(path_, error);
  }

  // The writes of every open durable replacement waiting for its sync
  // start before the first wait, so that the file system can put them all
  // in one commit. A replacement alone is synced at once instead. The lock
  // is held through the system calls so that no descriptor goes away under
  // them; readers never wait for it.
  void StartGroupWrites() {
    const std::lock_guard lock(owner_->mutex_);
    const auto waiting = [](const OpenReplacement& file) {
      return file.descriptor_ >= 0 && !file.device_ && !file.synced_ &&
             !file.writes_started_ && file.durability_ == Durability::kDurable;
    };
    bool others = false;
    for (const OpenReplacement* file = owner_->first_open_; file != nullptr;
         file = file->next_) {
      others = others || (file != this && waiting(*file));
    }
    if (!others) {
      return;
    }
    for (OpenReplacement* file = owner_->first_open_; file != nullptr;
         file = file->next_) {
      if (waiting(*file)) {
        (void)ActiveSystemCalls().start_writes(file->descriptor_);
        file->writes_started_ = true;
      }
    }
  }

  // Put in place after its own sync: its folder waits for SyncFolders,
  // so that a group's folder is synced once. Without the memory to note
  // it, the folder is synced now.
  // The folder is kept as the descriptor the rename went through, never
  // found again by its path, which a swap since may have given to another.
  void LeaveFolderToSync() {
    bool left = false;
    try {
      const std::lock_guard lock(owner_->mutex_);
      const std::pair<dev_t, ino_t> key(folder_device_, folder_inode_);
      left = owner_->unsynced_folders_.count(key) != 0;
      if (!left) {
        const int copy = fcntl(folder_descriptor_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
          try {
            owner_->unsynced_folders_.emplace(key, copy);
            left = true;
          } catch (const std::bad_alloc&) {
            close(copy);
          }
        }
      }
    } catch (const std::bad_alloc&) {
    }
    if (!left) {
      (void)Retried(
          [&] { return ActiveSystemCalls().fsync(folder_descriptor_.get()); });
    }
  }

  Status DeviceFailure(int error) const {
    return Failure(path_, IoStatus::kDeviceError, error);
  }

  const std::string path_;  // as the caller gave it
  const Durability durability_;
  OpenReplacements* owner_;  // nullptr once the file system dropped it
  OpenReplacement* previous_ = nullptr;
  OpenReplacement* next_ = nullptr;
  std::string folder_;  // the target's, with its final "/"
  std::string name_;    // the target's name in its folder
  // The folder while it is of use, never after Finish, Sync or Commit let
  // it go; its device and inode, to know it again.
  OwnedDescriptor folder_descriptor_;
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
  std::string temporary_;  // the file being written
  dev_t temporary_device_ = 0;
  ino_t temporary_inode_ = 0;
  int descriptor_ = -1;
  bool device_ = false;    // written in place, no temporary file
  bool finished_ = false;  // the descriptor given up until Sync or Commit
  bool ended_ = false;     // committed or dropped: nothing more to do
  bool temporary_created_ = false;
  std::optional<TemporarySlot> slot_;  // the signal handler's
  bool writes_started_ = false;        // by a Sync of the group
  bool synced_ = false;                // by Sync: Commit only renames
  bool replaces_file_ = false;         // an ordinary file had the name
};

OpenReplacements::OpenReplacements(FolderCache* folders, Releaser* releaser)
    : folders_(folders), releaser_(releaser) {}

OpenReplacements::~OpenReplacements() {
  DropAll();
  SyncFolders();
}

Status OpenReplacements::Replace(const std::string& path, Durability durability,
                                 std::unique_ptr<Replacement>* replacement) {
  auto file = std::make_unique<OpenReplacement>(this, path, durability);
  if (Status status = file->Start(); !status.ok()) {
    return status;
  }
  *replacement = std::move(file);
  return {};
}

bool OpenReplacements::SyncTogether(std::span<Replacement* const> files,
                                    std::size_t* failed, Status* status) {
  // A file of another file system, or one this cannot sync whole (a
  // device, a scratch file, one still open or synced already), takes its
  // own Sync; so does a group spread over file systems.
  auto* first = dynamic_cast<OpenReplacement*>(files.front());
  for (Replacement* const file : files) {
    const auto* mine = dynamic_cast<const OpenReplacement*>(file);
    if (mine == nullptr || !mine->AwaitsGroupSync(this) ||
        mine->Device() != first->Device()) {
      return false;
    }
  }
  int error = 0;
  const int folder = first->FolderForSync(&error);
  struct stat folder_status {};
  if (folder >= 0 && fstat(folder, &folder_status) != 0) {
    error = errno;
  }
  if (error == 0 && folder_status.st_dev != first->Device()) {
    return false;
  }
  if (error == 0 &&
      Retried([&] { return ActiveSystemCalls().syncfs(folder); }) != 0) {
    error = errno;
    if (error == ENOSYS) {
      return false;
    }
  }
  if (error != 0) {
    (void)releaser_->MadeRoomFor(error);  // for the run's next try
    *failed = 0;
    *status = SystemFailure(first->path(), error);
    return true;
  }
  for (Replacement* const file : files) {
    static_cast<OpenReplacement*>(file)->SyncedWithFileSystem();
  }
  *status = {};
  return true;
}

void OpenReplacements::SyncFolders() noexcept {
  std::map<std::pair<dev_t, ino_t>, int> folders;
  {
    const std::lock_guard lock(mutex_);
    folders.swap(unsynced_folders_);
  }
  for (const auto& folder : folders) {
    const int descriptor = folder.second;
    // The rename is in place either way; this only hastens it to disk.
    (void)Retried([&] { return ActiveSystemCalls().fsync(descriptor); });
    close(descriptor);
  }
}

void OpenReplacements::DropAll() noexcept {
  const std::lock_guard lock(mutex_);
  while (first_open_ != nullptr) {
    first_open_->Drop();
    first_open_->Leave();
  }
}

}  // namespace dirhead::posix
