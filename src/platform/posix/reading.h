// Files read: only regular files, opened under the link rule, never
// waited for, read with interrupted calls repeated, the holes of a sparse
// file passed over.
#ifndef DIRHEAD_PLATFORM_POSIX_READING_H_
#define DIRHEAD_PLATFORM_POSIX_READING_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"

namespace dirhead::posix {

// A file open for reading; it owns its descriptor and needs nothing of the
// file system once open. Used on one thread at a time.
class PosixReader final : public Reader {
 public:
  // The object comes first and its descriptor after, so that whatever
  // fails or throws on the way, the object closes what it got. `path` is
  // the caller's, for the statuses; `folders` serves Open alone.
  explicit PosixReader(std::string path, FolderCache* folders = nullptr);
  ~PosixReader() override;
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  // Opens the path for reading from its start. The last name is opened
  // without a look at it first, never through a link: only where that
  // open meets a link (ELOOP) or nothing (ENOENT, perhaps in a folder
  // removed since it was kept) is the path walked again, looking at the
  // last name and following a link the link rule lets it. A missing file
  // is kFileNotFound; anything but a regular file is refused
  // (kAccessDenied with its kind: a device such as /dev/zero never ends,
  // a FIFO would wait), a file this user may not read is kNotPermitted.
  Status Open();

  // Reads a descriptor of its own, a copy of `shared`, from the file's
  // start by position, so that whoever shares the open file keeps its
  // offset.
  Status OpenCopy(int shared);

  // Reads through the system-call table, waiting for a descriptor set
  // non-blocking; EBADF once closed. A file opened by Open that hands out
  // a block of NULs alone is asked (SEEK_DATA) where its data goes on, and
  // the hole between is left out: a hole reads as NULs, which no reader of
  // the run keeps, so a sparse file of terabytes takes no longer than its
  // data. Where the file system cannot tell, the file is read as it is.
  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override;

  // Never fails: a failed close of a file that was only read loses
  // nothing.
  Status Close() override;

 private:
  // After a block of NULs: on from the next data, or at the end when a
  // hole runs to it.
  void PassHole() noexcept;

  const std::string path_;
  FolderCache* const folders_;  // for Open only
  OwnedDescriptor descriptor_;
  bool positional_ = false;
  off_t offset_ = 0;
  // Whether holes are asked for: not by a copy that shares its offset,
  // nor once the file system could not tell.
  bool passes_holes_ = false;
  bool ended_ = false;  // nothing but a hole is left
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_READING_H_
