#include "platform/posix/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/kept_attributes.h"
#include "platform/posix/reading.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {

PosixScratch::PosixScratch(std::string path, FolderCache* folders,
                           Releaser* releaser, OpenReplacements* replacements)
    : path_(std::move(path)),
      folders_(folders),
      releaser_(releaser),
      replacements_(replacements) {}

PosixScratch::~PosixScratch() = default;

Status PosixScratch::Open() { return OpenOnce(true); }

Status PosixScratch::OpenOnce(bool look_again) {
  WriteTarget examined;
  if (Status status = ExamineWriteTarget(path_, &examined, folders_);
      !status.ok()) {
    return status;
  }
  device_ = examined.exists && S_ISCHR(examined.existing.st_mode);
  const int access = device_ ? O_WRONLY : O_RDWR;
  mode_t mode = 0;
  // A name that appears between a failed open and the creation is
  // opened on the next round; the creation never follows a link.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts && !descriptor_.valid();
       ++attempt) {
    descriptor_ = OpenUnblocked(examined.walked.folder.get(),
                                examined.walked.name, access, &mode);
    if (descriptor_.valid() || errno != ENOENT) {
      break;
    }
    descriptor_.Reset(Retried([&] {
      return ActiveSystemCalls().openat(
          examined.walked.folder.get(), examined.walked.name.c_str(),
          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    }));
    if (descriptor_.valid()) {
      return GiveOwnerAccess();
    }
    if (errno != EEXIST) {
      break;
    }
  }
  if (!descriptor_.valid()) {
    const int error = errno;
    if (S_ISSOCK(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
    }
    // Made a link since it was looked at: looked at again, so that the
    // link is judged, and told, as any link is.
    if (error == ELOOP && look_again) {
      return OpenOnce(false);
    }
    if (error == ENOENT) {
      return Failure(path_, IoStatus::kFileNotFound, error);
    }
    // Creation refused by the folder, as Replace's temporary would be.
    if (!examined.exists && (error == EACCES || error == EPERM)) {
      return Failure(path_, IoStatus::kAccessDenied, error,
                     Refusal::kFolderTakesNoFile);
    }
    return SystemFailure(path_, error, Refusal::kNotPermitted);
  }
  // Something else took the name since it was looked at.
  if (device_ ? !S_ISCHR(mode) : !S_ISREG(mode)) {
    return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
  }
  MakeBlocking(descriptor_.get(), mode);
  return {};
}

Status PosixScratch::Rewrite(std::string_view bytes) {
  if (!descriptor_.valid()) {
    return SystemFailure(path_, EBADF);
  }
  if (device_) {
    const int error = WriteAll(descriptor_.get(), bytes);
    return error == 0 ? Status()
                      : Failure(path_, IoStatus::kDeviceError, error);
  }
  // Looked at on the descriptor, where no swap of names can mislead: a
  // second name, made before the open or since, may be another's file,
  // which writing in place would change.
  struct stat status {};
  if (fstat(descriptor_.get(), &status) != 0) {
    return SystemFailure(path_, errno);
  }
  if (status.st_nlink != 1) {
    return ReplaceWhole(bytes);
  }
  const std::uint64_t released =
      releaser_ != nullptr ? releaser_->Released() : 0;
  int error = WriteFromStart(bytes, status.st_size);
  if (releaser_ != nullptr && releaser_->MadeRoomFor(error, released)) {
    error =
        WriteFromStart(bytes, status.st_size);  // the replaced files made room
  }
  return error == 0 ? Status() : SystemFailure(path_, error);
}

Status PosixScratch::ReplaceWhole(std::string_view bytes) {
  std::unique_ptr<Replacement> file;
  if (Status status =
          replacements_->Replace(path_, Durability::kScratch, &file);
      !status.ok()) {
    return status;
  }
  if (Status status = file->Append(bytes); !status.ok()) {
    return status;
  }
  if (Status status = file->Commit(); !status.ok()) {
    return status;
  }
  descriptor_.Reset();
  return Open();
}

Status PosixScratch::ReadBack(std::unique_ptr<Reader>* reader) {
  if (!descriptor_.valid()) {
    return SystemFailure(path_, EBADF);
  }
  if (device_) {
    return Decided(path_, IoStatus::kAccessDenied, Refusal::kCharacterDevice);
  }
  auto file = std::make_unique<PosixReader>(path_);
  if (Status status = file->OpenCopy(descriptor_.get()); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

int PosixScratch::WriteFromStart(std::string_view bytes, off_t old_size) const {
  if (lseek(descriptor_.get(), 0, SEEK_SET) != 0) {
    return errno;
  }
  if (const int error = WriteAll(descriptor_.get(), bytes); error != 0) {
    return error;
  }
  // Cut only when the old bytes ran past the new ones: COUNT's length
  // seldom changes from one directory to the next, and a truncation
  // costs a journal update where a look at the length costs nothing.
  if (old_size <= static_cast<off_t>(bytes.size())) {
    return 0;
  }
  if (Retried([&] {
        return ActiveSystemCalls().ftruncate(descriptor_.get(),
                                             static_cast<off_t>(bytes.size()));
      }) != 0) {
    return errno;
  }
  return 0;
}

Status PosixScratch::GiveOwnerAccess() {
  const mode_t wanted = CreationMode();
  struct stat status {};
  if (fstat(descriptor_.get(), &status) != 0) {
    return SystemFailure(path_, errno);
  }
  if ((status.st_mode & 0777) != wanted) {
    if (const int error = SetMode(descriptor_.get(), wanted); error != 0) {
      return SystemFailure(path_, error);
    }
  }
  return {};
}

}  // namespace dirhead::posix
