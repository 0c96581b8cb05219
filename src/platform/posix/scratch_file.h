// "COUNT", the scratch file: opened once and written over in place while
// it is a regular file of one name, so that its owner, mode and inode stay
// as they are; one with another name (a file elsewhere, perhaps another
// area's "COUNT") is replaced whole instead, as a header is, and the other
// names keep what they held.
#ifndef DIRHEAD_PLATFORM_POSIX_SCRATCH_FILE_H_
#define DIRHEAD_PLATFORM_POSIX_SCRATCH_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/releaser.h"
#include "platform/posix/replacement.h"

namespace dirhead::posix {

// The scratch file, owning its descriptor; used on one thread at a time.
class PosixScratch final : public ScratchFile {
 public:
  // `path` is the caller's, for the statuses; `folders` serves Open
  // alone, `releaser` (or none) is waited for when the disk is full, and
  // `replacements` replace a file of more than one name.
  PosixScratch(std::string path, FolderCache* folders, Releaser* releaser,
               OpenReplacements* replacements);
  ~PosixScratch() override;
  PosixScratch(const PosixScratch&) = delete;
  PosixScratch& operator=(const PosixScratch&) = delete;

  // Opens the file for reading and writing, never through a link the link
  // rule refuses, refused as ExamineWriteTarget refuses what may not be
  // written; a missing file is created, readable and writable by its
  // owner whatever the mask says (see CreationMode), and a creation the
  // folder refuses is kFolderTakesNoFile. A character device is opened
  // for writing alone.
  Status Open();

  // Writes `bytes` from the file's start and cuts the file to their
  // length (only when it was longer), while the open file has one name, as
  // its descriptor tells; a full disk waits for the replaced files not yet
  // let go and is tried once more. A file of another number of names is
  // replaced whole by a new one of `bytes` (a durable replacement's
  // refusals and failures, without the sync), which is then opened as Open
  // opens, so that the next rewrite is in place again. A device is only
  // written (kDeviceError with the errno of a failed write).
  Status Rewrite(std::string_view bytes) override;

  // A reader of a descriptor of its own that reads by position, so that
  // it outlives the scratch file; a device is refused (kAccessDenied,
  // kCharacterDevice): it may never end.
  Status ReadBack(std::unique_ptr<Reader>* reader) override;

 private:
  // Open, where a link met at the open, not there when the name was
  // looked at, is looked at again when `look_again`.
  Status OpenOnce(bool look_again);
  // The bytes over the old ones of a file `old_size` long, cut to their
  // length: the errno, or 0.
  int WriteFromStart(std::string_view bytes, off_t old_size) const;
  // A new file of `bytes` in the old one's place, opened in its stead.
  Status ReplaceWhole(std::string_view bytes);
  // The mask decides the bits beyond the owner's, as for a new header.
  Status GiveOwnerAccess();

  const std::string path_;
  FolderCache* const folders_;  // for Open only
  Releaser* const releaser_;    // waited for when the disk is full
  OpenReplacements* const replacements_;
  OwnedDescriptor descriptor_;
  bool device_ = false;  // only written: no offset, no length
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_SCRATCH_FILE_H_
