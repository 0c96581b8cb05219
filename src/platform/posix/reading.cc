#include "platform/posix/reading.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {

PosixReader::PosixReader(std::string path, FolderCache* folders)
    : path_(std::move(path)), folders_(folders) {}

PosixReader::~PosixReader() = default;

Status PosixReader::Open() {
  Walked walked;
  mode_t mode = 0;
  for (const bool look : {false, true}) {
    if (Status status =
            Walk(path_, SystemPath(path_), true, &walked, folders_, look);
        !status.ok()) {
      return status;
    }
    descriptor_ =
        OpenUnblocked(walked.folder.get(), walked.name, O_RDONLY, &mode);
    if (descriptor_.valid() || look || (errno != ELOOP && errno != ENOENT)) {
      break;
    }
  }
  if (!descriptor_.valid()) {
    const int error = errno;
    if (S_ISSOCK(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
    }
    // The walk found the folder: only the file is missing.
    if (error == ENOENT) {
      return Failure(path_, IoStatus::kFileNotFound, error);
    }
    return SystemFailure(
        path_, error,
        error == EACCES ? Refusal::kNotPermitted : Refusal::kNone);
  }
  if (!S_ISREG(mode)) {
    return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
  }
  MakeBlocking(descriptor_.get(), mode);
  passes_holes_ = true;
  return {};
}

Status PosixReader::OpenCopy(int shared) {
  descriptor_.Reset(fcntl(shared, F_DUPFD_CLOEXEC, 0));
  if (!descriptor_.valid()) {
    return SystemFailure(path_, errno);
  }
  positional_ = true;
  return {};
}

Status PosixReader::Read(char* buffer, std::size_t capacity,
                         std::size_t* count) {
  if (!descriptor_.valid()) {
    return SystemFailure(path_, EBADF);
  }
  if (ended_) {
    *count = 0;
    return {};
  }
  for (;;) {
    const ssize_t got =
        positional_
            ? ActiveSystemCalls().pread(descriptor_.get(), buffer, capacity,
                                        offset_)
            : ActiveSystemCalls().read(descriptor_.get(), buffer, capacity);
    if (got >= 0) {
      *count = static_cast<std::size_t>(got);
      offset_ += got;
      // Listing text begins with no NUL, so a normal block costs one
      // look at its first byte.
      if (passes_holes_ && got > 0 && buffer[0] == '\0' &&
          std::memcmp(buffer, buffer + 1, *count - 1) == 0) {
        PassHole();
      }
      return {};
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if ((error != EAGAIN && error != EWOULDBLOCK) ||
        !AwaitReady(descriptor_.get(), POLLIN)) {
      return SystemFailure(path_, error);
    }
  }
}

void PosixReader::PassHole() noexcept {
#ifdef SEEK_DATA
  const off_t data =
      ActiveSystemCalls().lseek(descriptor_.get(), offset_, SEEK_DATA);
  if (data >= 0) {
    offset_ = data;  // the same offset where the NULs were written
    return;
  }
  if (errno == ENXIO) {
    ended_ = true;
    return;
  }
#endif
  passes_holes_ = false;
}

Status PosixReader::Close() {
  descriptor_.Reset();
  return {};
}

}  // namespace dirhead::posix
