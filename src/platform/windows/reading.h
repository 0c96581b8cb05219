// Files read from the disk: only a file on a disk is read, so that a run
// never waits on a pipe or reads a device that may never end.
#ifndef DIRHEAD_PLATFORM_WINDOWS_READING_H_
#define DIRHEAD_PLATFORM_WINDOWS_READING_H_

#include <string>

#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace dirhead::windows {

// A file being read, through one handle that others may go on reading,
// writing or replacing the file through meanwhile, as they may on POSIX.
// Any number of readers may work on as many threads.
class WindowsReader final : public Reader {
 public:
  // Reads `path` (as the caller gave it, which failures name) once Open
  // succeeds; `system_path`, when given, is what Windows is asked to open.
  explicit WindowsReader(std::string path, std::wstring system_path = {});

  // Opens the file. Refused: a name Windows cannot hold (kBadName), a pipe
  // (kAccessDenied with kFifo, found by its name, so that no connection is
  // taken), a device (kAccessDenied with kCharacterDevice), a folder
  // (kAccessDenied with kFolder); anything else Windows refuses carries its
  // error.
  Status Open();
  // Reads up to `capacity` bytes (at most a gigabyte a call); 0 at the end,
  // also where Windows tells the end as an error. A block of NULs alone
  // asks the file system where the file's data goes on (its allocated
  // ranges), and the hole between is left out: it reads as NULs, which no
  // reader of the run keeps, so a sparse file takes no longer than its
  // data. Where the file system cannot tell, the file is read as it is.
  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override;
  // Lets the handle go; never fails, as nothing was written.
  Status Close() override;

 private:
  // After a block of NULs: on from the next data, or at the end when a
  // hole runs to it.
  void PassHole() noexcept;

  std::string path_;  // as the caller gave it, for the failures
  std::wstring system_path_;
  Handle handle_;
  long long offset_ = 0;      // where the next read starts
  bool passes_holes_ = true;  // until the file system cannot tell
  bool ended_ = false;        // nothing but a hole is left
};

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_READING_H_
