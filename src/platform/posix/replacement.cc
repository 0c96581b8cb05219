#include "platform/posix/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/invariant.h"
#include "platform/posix/errors.h"
#include "platform/posix/kept_attributes.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {

OpenReplacement::OpenReplacement(OpenReplacements* owner, std::string path,
                                 Durability durability)
    : path_(std::move(path)), durability_(durability), owner_(owner) {
  const std::lock_guard lock(owner_->mutex_);
  next_ = owner_->first_open_;
  if (next_ != nullptr) {
    next_->previous_ = this;
  }
  owner_->first_open_ = this;
}

OpenReplacement::~OpenReplacement() {
  Drop();
  if (owner_ != nullptr) {
    const std::lock_guard lock(owner_->mutex_);
    Leave();
  }
}

void OpenReplacement::MoveTo(Life next) noexcept {
  const auto allowed = [&] {
    switch (life_) {
      case Life::kStarting:
        return next == Life::kWriting || next == Life::kDropped;
      case Life::kWriting:
        return next != Life::kStarting && next != Life::kWriting;
      case Life::kWritesStarted:
        return next == Life::kFinished || next == Life::kSynced ||
               next == Life::kCommitted || next == Life::kDropped;
      case Life::kFinished:
        return next == Life::kSynced || next == Life::kCommitted ||
               next == Life::kDropped;
      case Life::kSynced:
        return next == Life::kCommitted || next == Life::kDropped;
      case Life::kCommitted:
        return false;
      case Life::kDropped:
        return next == Life::kDropped;
    }
    return false;
  };
  DIRHEAD_ASSERT(allowed());
  life_ = next;
}

bool OpenReplacement::HoldsTemporary() const noexcept {
  return !device_ &&
         (life_ == Life::kWriting || life_ == Life::kWritesStarted ||
          life_ == Life::kFinished || life_ == Life::kSynced);
}

Status OpenReplacement::Start() {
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
              ? KeepAttributes(descriptor_.get(), existing, created, attributes)
          : (created.st_mode & 07777) == new_mode
              ? 0
              : SetMode(descriptor_.get(), new_mode);
      error != 0) {
    return SystemFailure(path_, error);
  }
  return {};
}

Status OpenReplacement::Append(std::string_view bytes) {
  if (!descriptor_.valid()) {
    return SystemFailure(path_, EBADF);
  }
  const std::uint64_t released = Released();
  std::size_t written = 0;
  int error = WriteAll(descriptor_.get(), bytes, &written);
  if (!device_ && MadeRoom(error, released)) {
    error = WriteAll(descriptor_.get(), bytes.substr(written));
  }
  if (error == 0) {
    return {};
  }
  if (device_) {
    return DeviceFailure(error);
  }
  return SystemFailure(path_, error);
}

Status OpenReplacement::Finish() {
  if (!descriptor_.valid()) {
    return life_ == Life::kFinished || life_ == Life::kSynced
               ? Status()
               : SystemFailure(path_, EBADF);
  }
  if (life_ != Life::kSynced) {
    MoveTo(Life::kFinished);
  }
  if (device_) {
    if (const int error = CloseDescriptor(descriptor_.Release()); error != 0) {
      return DeviceFailure(error);
    }
    return {};
  }
  // Its bytes wait in memory for the group's sync: one syncfs hands the
  // disk a whole group's writes for less than starting each file's here
  // cost the run, and a sync of each file writes its own. The folder
  // stays: the signal handler removes the temporary through it.
  if (const int error = CloseDescriptor(descriptor_.Release()); error != 0) {
    return SystemFailure(path_, error);
  }
  return {};
}

Status OpenReplacement::Sync() {
  if (device_ || durability_ == Durability::kScratch ||
      life_ == Life::kSynced) {
    return Usable();
  }
  const std::uint64_t released = Released();
  const bool descriptor_held = descriptor_.valid();
  int error = 0;
  if (!descriptor_held) {
    if (life_ != Life::kFinished) {
      return SystemFailure(path_, EBADF);
    }
    error = SyncByName();
  } else {
    if (life_ != Life::kWritesStarted) {
      StartGroupWrites();
    }
    if (Retried([&] { return ActiveSystemCalls().fsync(descriptor_.get()); }) !=
        0) {
      error = errno;
    }
  }
  if (error != 0) {
    // The system may have let the unwritten bytes go with the failure, and
    // a second sync would then succeed on a file that is not whole: the
    // replacement is given up, never synced again. Found again by name,
    // the temporary may have been swapped for a link: that is told while
    // the folder is still held.
    Status failure =
        descriptor_held ? SystemFailure(path_, error) : FailureOf(error);
    Abandon(descriptor_held);
    (void)MadeRoom(error, released);  // for the run's next try
    return failure;
  }
  // A finished one keeps its folder: a stop removes the temporary there.
  MoveTo(Life::kSynced);
  return {};
}

Status OpenReplacement::Commit() {
  if (Status status = Usable(); !status.ok()) {
    return status;
  }
  if (device_) {
    if (descriptor_.valid()) {
      if (const int error = CloseDescriptor(descriptor_.Release());
          error != 0) {
        DropStagedStopNote();
        MoveTo(Life::kDropped);  // closed all the same: nothing to commit
        return DeviceFailure(error);
      }
    }
    if (durability_ == Durability::kDurable) {
      PutStagedStopNote();
    }
    MoveTo(Life::kCommitted);
    return {};
  }
  // The new content must be whole on disk before it takes the old one's
  // place; a failed sync or close can be the first sign of a full disk.
  const std::uint64_t released = Released();
  int error = 0;
  const bool synced = life_ == Life::kSynced;
  const bool durable = durability_ == Durability::kDurable;
  const bool must_sync = durable && !synced;
  const bool descriptor_held = descriptor_.valid();
  if (descriptor_held) {
    if (must_sync && Retried([&] {
                       return ActiveSystemCalls().fsync(descriptor_.get());
                     }) != 0) {
      error = errno;
    }
    const int close_error = CloseDescriptor(descriptor_.Release());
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
  // The folder is noted before the rename, so that once the new name is in
  // place nothing can keep its folder from SyncFolders.
  bool noted_folder = false;
  if (error == 0 && durable) {
    error = NoteFolderToSync(&noted_folder);
  }
  OwnedDescriptor replaced = error == 0 ? HoldReplaced() : OwnedDescriptor();
  if (error == 0) {
    // A stop sees the header in place and the note that says so, or
    // neither.
    const SignalsHeld held;
    if (Retried([&] {
          return ActiveSystemCalls().rename(
              folder_descriptor_.get(), TemporaryName(),
              folder_descriptor_.get(), name_.c_str());
        }) != 0) {
      error = errno;
    } else if (durability_ == Durability::kDurable) {
      PutStagedStopNote();
    }
  }
  if (replaced.valid() && (error != 0 || owner_ == nullptr ||
                           !owner_->releaser_->Take(&replaced))) {
    replaced.Reset();  // freed by the rename, or by nobody's need of it
  }
  if (error != 0) {
    if (noted_folder) {
      ForgetFolderToSync();
    }
    DropStagedStopNote();
    (void)MadeRoom(error, released);  // for the run's next try
    Status failure = FailureOf(error);
    Abandon(descriptor_held);
    return failure;
  }
  MoveTo(Life::kCommitted);  // the temporary is the target now
  DIRHEAD_ASSERT(slot_.has_value());
  ForgetTemporary(*slot_);
  slot_.reset();
  if (durable) {
    LeaveFolderToSync();
  }
  folder_descriptor_.Reset();
  return {};
}

void OpenReplacement::Drop() noexcept { Abandon(descriptor_.valid()); }

void OpenReplacement::Abandon(bool descriptor_held) noexcept {
  const bool temporary = HoldsTemporary();
  if (life_ != Life::kCommitted) {
    MoveTo(Life::kDropped);
  }
  descriptor_.Reset();
  // Once the descriptor is given up, the name is removed only while it
  // still holds this replacement's file: what another put there stays.
  if (temporary && (descriptor_held || CheckSameFile() == 0)) {
    if (folder_descriptor_.valid()) {
      unlinkat(folder_descriptor_.get(), TemporaryName(), 0);
    } else {
      unlink(temporary_.c_str());
    }
  }
  // The handler forgets it while its folder is still open.
  if (slot_) {
    ForgetTemporary(*slot_);
    slot_.reset();
  }
  folder_descriptor_.Reset();
}

bool OpenReplacement::AwaitsGroupSync(const OpenReplacements* owner) const {
  return owner_ == owner && !device_ && durability_ == Durability::kDurable &&
         life_ == Life::kFinished;
}

int OpenReplacement::FolderForSync(int* error) {
  *error = FindFolderAgain();
  return *error == 0 ? folder_descriptor_.get() : -1;
}

void OpenReplacement::SyncedWithFileSystem() { MoveTo(Life::kSynced); }

void OpenReplacement::Leave() noexcept {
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

Status OpenReplacement::Usable() const {
  if (life_ != Life::kWriting && life_ != Life::kWritesStarted &&
      life_ != Life::kFinished && life_ != Life::kSynced) {
    return SystemFailure(path_, EBADF);
  }
  return {};
}

const char* OpenReplacement::TemporaryName() const {
  return temporary_.c_str() + folder_.size();
}

OwnedDescriptor OpenReplacement::HoldReplaced() const noexcept {
#ifdef O_PATH
  if (replaces_file_ && owner_ != nullptr && owner_->releaser_->Wanted()) {
    return OwnedDescriptor(openat(folder_descriptor_.get(), name_.c_str(),
                                  O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
#endif
  return {};
}

std::uint64_t OpenReplacement::Released() const noexcept {
  return owner_ != nullptr ? owner_->releaser_->Released() : 0;
}

bool OpenReplacement::MadeRoom(int error,
                               std::uint64_t released_before) noexcept {
  return owner_ != nullptr &&
         owner_->releaser_->MadeRoomFor(error, released_before);
}

int OpenReplacement::FindFolderAgain() {
  if (folder_descriptor_.valid()) {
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

int OpenReplacement::ReopenTemporary(OwnedDescriptor* descriptor) {
  if (const int error = FindFolderAgain(); error != 0) {
    return error;
  }
  descriptor->Reset(Retried([&] {
    return ActiveSystemCalls().openat(
        folder_descriptor_.get(), TemporaryName(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  }));
  if (!descriptor->valid()) {
    return errno;
  }
  struct stat status {};
  if (fstat(descriptor->get(), &status) != 0) {
    const int error = errno;
    descriptor->Reset();
    return error;
  }
  if (!IsTemporary(status)) {
    descriptor->Reset();
    return ESTALE;
  }
  return 0;
}

bool OpenReplacement::IsTemporary(const struct stat& status) const {
  return S_ISREG(status.st_mode) && status.st_dev == temporary_device_ &&
         status.st_ino == temporary_inode_;
}

int OpenReplacement::SyncByName() {
  OwnedDescriptor descriptor;
  if (const int error = ReopenTemporary(&descriptor); error != 0) {
    return error;
  }
  int error = 0;
  if (Retried([&] { return ActiveSystemCalls().fsync(descriptor.get()); }) !=
      0) {
    error = errno;
  }
  return error;
}

int OpenReplacement::CheckSameFile() const noexcept {
  struct stat status {};
  const int found = folder_descriptor_.valid()
                        ? fstatat(folder_descriptor_.get(), TemporaryName(),
                                  &status, AT_SYMLINK_NOFOLLOW)
                        : lstat(temporary_.c_str(), &status);
  if (found != 0) {
    return errno;
  }
  return IsTemporary(status) ? 0 : ESTALE;
}

Status OpenReplacement::StartOnDevice() {
  device_ = true;
  mode_t mode = 0;
  descriptor_ = OpenUnblocked(folder_descriptor_.get(), name_, O_WRONLY, &mode);
  const int error = errno;
  folder_descriptor_.Reset();
  if (!descriptor_.valid()) {
    if (S_ISSOCK(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
    }
    return SystemFailure(path_, error, Refusal::kNotPermitted);
  }
  // Something else took the device's name since it was looked at.
  if (!S_ISCHR(mode)) {
    return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
  }
  MakeBlocking(descriptor_.get(), mode);
  MoveTo(Life::kWriting);
  return {};
}

Status OpenReplacement::CreateTemporary(mode_t mode, struct stat* created) {
  const std::size_t name_length = temporary_.size() - folder_.size();
  int error = 0;
  const std::uint64_t released = Released();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Known to the handler before it exists, by the folder it is made in:
    // whenever a signal comes, and whatever the folder's path becomes, the
    // handler finds it.
    slot_ = RememberTemporary(folder_descriptor_.get(), TemporaryName());
    if (!slot_) {
      error = 0;
      break;
    }
    char* const name = SlotName(*slot_);
    descriptor_.Reset(Retried([&] {
      std::fill_n(name + name_length - 6, 6, 'X');
      return ActiveSystemCalls().mkostemp(folder_descriptor_.get(), name,
                                          O_CLOEXEC, mode);
    }));
    if (descriptor_.valid()) {
      std::memcpy(temporary_.data() + folder_.size(), name, name_length);
      MoveTo(Life::kWriting);
      break;
    }
    error = errno;
    ForgetTemporary(*slot_);
    slot_.reset();
    // A full disk may be replaced files not yet let go, waited for; then
    // the creation is tried once more.
    if (attempt > 0 || !MadeRoom(error, released)) {
      break;
    }
  }
  if (descriptor_.valid()) {
    // What Sync and Commit check the name against once Finish let the
    // descriptor go, and what the handler removes.
    if (fstat(descriptor_.get(), created) != 0) {
      return SystemFailure(path_, errno);
    }
    temporary_device_ = created->st_dev;
    temporary_inode_ = created->st_ino;
    MadeTemporary(*slot_, temporary_device_, temporary_inode_);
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

// The lock is held through the system calls so that no descriptor goes
// away under them; readers never wait for it.
void OpenReplacement::StartGroupWrites() {
  const std::lock_guard lock(owner_->mutex_);
  const auto waiting = [](const OpenReplacement& file) {
    return file.life_ == Life::kWriting && !file.device_ &&
           file.durability_ == Durability::kDurable;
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
      // Only a head start: the file's own sync waits for its writes.
      (void)ActiveSystemCalls().start_writes(file->descriptor_.get());
      file->MoveTo(Life::kWritesStarted);
    }
  }
}

int OpenReplacement::NoteFolderToSync(bool* made) noexcept {
  *made = false;
  if (owner_ == nullptr) {
    return EBADF;  // dropped with its file system: nothing may be renamed
  }
  try {
    std::string spelled = path_.substr(0, path_.find_last_of("/\\") + 1);
    const std::lock_guard lock(owner_->mutex_);
    const auto [entry, new_entry] = owner_->unsynced_folders_.try_emplace(
        std::pair<dev_t, ino_t>(folder_device_, folder_inode_));
    if (new_entry) {
      entry->second.path = std::move(spelled);
    }
    *made = new_entry;
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

void OpenReplacement::ForgetFolderToSync() noexcept {
  const std::lock_guard lock(owner_->mutex_);
  const auto entry = owner_->unsynced_folders_.find(
      std::pair<dev_t, ino_t>(folder_device_, folder_inode_));
  if (entry != owner_->unsynced_folders_.end() &&
      !entry->second.descriptor.valid()) {
    owner_->unsynced_folders_.erase(entry);
  }
}

// The folder is kept as the descriptor the rename went through, never
// found again by its path, which a swap since may have given to another:
// the replacement hands its own over (borrowed from the folders walked, or
// owned where there was no room to keep it) to the entry noted before the
// rename, unless an earlier rename's descriptor is there already.
void OpenReplacement::LeaveFolderToSync() noexcept {
  const std::lock_guard lock(owner_->mutex_);
  const auto entry = owner_->unsynced_folders_.find(
      std::pair<dev_t, ino_t>(folder_device_, folder_inode_));
  DIRHEAD_ASSERT(entry != owner_->unsynced_folders_.end());
  if (!entry->second.descriptor.valid()) {
    entry->second.descriptor = std::move(folder_descriptor_);
  }
}

// What another put at the temporary's name is told as what it is: a link
// as a link, with its owner.
Status OpenReplacement::FailureOf(int error) const {
  struct stat found {};
  if ((error == ESTALE || error == ELOOP) && folder_descriptor_.valid() &&
      fstatat(folder_descriptor_.get(), TemporaryName(), &found,
              AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(found.st_mode)) {
    Status refused =
        Failure(path_, IoStatus::kAccessDenied, error, Refusal::kPlantedLink);
    refused.owner = UserName(found.st_uid);
    return refused;
  }
  return SystemFailure(path_, error);
}

Status OpenReplacement::DeviceFailure(int error) const {
  return Failure(path_, IoStatus::kDeviceError, error);
}

OpenReplacements::OpenReplacements(FolderCache* folders, Releaser* releaser)
    : folders_(folders), releaser_(releaser) {}

OpenReplacements::~OpenReplacements() {
  DropAll();
  (void)SyncFolders();  // the run has ended: nobody is told any more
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
  const std::uint64_t released = releaser_->Released();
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
    *failed = 0;
    *status = SystemFailure(first->path(), error);
    // Which files the failure concerns the call cannot tell: none of them
    // may be synced again and put in place.
    for (Replacement* const file : files) {
      static_cast<OpenReplacement*>(file)->Drop();
    }
    (void)releaser_->MadeRoomFor(error, released);  // for the run's next try
    return true;
  }
  for (Replacement* const file : files) {
    static_cast<OpenReplacement*>(file)->SyncedWithFileSystem();
  }
  *status = {};
  return true;
}

Status OpenReplacements::SyncFolders() noexcept {
  std::map<std::pair<dev_t, ino_t>, UnsyncedFolder> folders;
  {
    const std::lock_guard lock(mutex_);
    // An entry without a descriptor is a rename still under way on no
    // other thread (only one thread replaces): none is left here.
    folders.swap(unsynced_folders_);
  }
  Status first_failure;
  for (auto& [key, folder] : folders) {
    const int descriptor = folder.descriptor.get();
    if (descriptor >= 0 &&
        Retried([&] { return ActiveSystemCalls().fsync(descriptor); }) != 0 &&
        first_failure.ok()) {
      // Built without memory: the path is the entry's own.
      const int error = errno;
      first_failure.code = StatusOf(error);
      first_failure.system_error = error;
      first_failure.path = std::move(folder.path);
    }
    folder.descriptor.Reset();
  }
  return first_failure;
}

void OpenReplacements::DropAll() noexcept {
  const std::lock_guard lock(mutex_);
  while (first_open_ != nullptr) {
    first_open_->Drop();
    first_open_->Leave();
  }
}

}  // namespace dirhead::posix
