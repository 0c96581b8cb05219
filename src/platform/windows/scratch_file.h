// "COUNT" rewritten in place through one handle for the whole run while it
// has one name (one of more names, perhaps another's file, is replaced
// whole instead), and read back by name.
#ifndef DIRHEAD_PLATFORM_WINDOWS_SCRATCH_FILE_H_
#define DIRHEAD_PLATFORM_WINDOWS_SCRATCH_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace dirhead::windows {

// A file rewritten in place, made when missing, opened for reading and
// writing that others may read but neither write nor remove while the run
// holds it. A device is only written.
class WindowsScratch final : public ScratchFile {
 public:
  // Rewrites `path` (as the caller gave it, which failures name) once Open
  // succeeds.
  explicit WindowsScratch(std::string path);

  // Opens the file, or makes it. Refused: what RefusedAtOnce refuses; an
  // existing file this user may not write (kAccessDenied with
  // kNotPermitted); a missing one its folder will not take
  // (TemporaryRefused's failures); a pipe (kAccessDenied with kFifo).
  Status Open();
  // Leaves exactly `bytes` in the file, longer or shorter than before,
  // written in place while the open file has one name; a file of more
  // names is replaced whole by a new one (a replacement's refusals and
  // failures, without the flush) and opened as Open opens it. A device is
  // written them. Failures as WriteAllTo's, or Windows's own.
  Status Rewrite(std::string_view bytes) override;
  // Opens the file again by its whole path, so that entering another
  // folder changes nothing; a device is refused as OpenForReading refuses
  // it.
  Status ReadBack(std::unique_ptr<Reader>* reader) override;

 private:
  // A new file of `bytes` in the old one's place, opened in its stead.
  Status ReplaceWhole(std::string_view bytes);

  std::string path_;          // as the caller gave it, for the failures
  std::wstring system_path_;  // whole, so that EnterFolder changes nothing
  Handle handle_;
  bool device_ = false;  // only written
};

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_SCRATCH_FILE_H_
