// The only door between dirhead and the machine: file system, console and
// clock. The run talks to these interfaces alone, so that tests can hand it
// an in-memory disk that fails on cue, a console that is or is not a
// terminal, and any date.
#ifndef DIRHEAD_PLATFORM_PLATFORM_H_
#define DIRHEAD_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead {

// What a platform operation came to. The file layer turns these into the
// tool's error messages; nothing else looks at them.
enum class IoStatus {
  kOk,
  kFileNotFound,  // the file does not exist
  kPathNotFound,  // a folder in the path does not exist or is not a folder
  kAccessDenied,  // read-only file, folder opened as a file, denied creation
  kLocked,        // the file is locked or busy
  kNoSpace,       // the disk or a size limit took fewer bytes than written
  kDeviceError,   // the device failed
  kBadName,       // the path is not a usable name
  kOther,         // any other refusal
  kNoMemory,      // no memory for the file's bookkeeping
};

using FileId = int;

// What a path that is neither a file nor a folder is.
enum class SpecialKind {
  kNone,             // a regular file, a folder, or nothing
  kFifo,             // a FIFO or named pipe
  kSocket,           // a socket
  kCharacterDevice,  // a terminal, /dev/zero, NUL
  kBlockDevice,      // a disk
};

// What is at a path, as much as explaining a failure needs.
struct PathFacts {
  bool exists = false;
  bool folder = false;
  // This process may replace the file or create files in the folder; false
  // for a file whose permission bits let nobody write it.
  bool writable = false;
  // A file whose permission bits let nobody write it.
  bool read_only = false;
  // The path names a symbolic link that is not followed (see the platform's
  // link rule): the name of the link's owner, or their number where the
  // system knows no name; empty for anything else. Nothing else is known
  // of such a path.
  std::string unfollowed_link_owner;
  SpecialKind special = SpecialKind::kNone;
};

// What a path names by itself, a link at its end not followed.
enum class PathKind {
  kMissing,  // nothing
  kFile,     // an ordinary file
  kOther,    // a link, folder, device, pipe, or anything unsure
};

// Whether a replaced file must be on disk before it takes the old one's
// place (header files), or may stay in the cache (the scratch "COUNT").
enum class Durability { kScratch, kDurable };

// Files opened for reading may be opened, read, closed and abandoned from
// several threads at once, while one other thread writes, when the file
// system says that anything is an ordinary file (KindOf gives kFile);
// otherwise the run keeps to one thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading from its start.
  virtual IoStatus OpenForReading(const std::string& path, FileId* id) = 0;

  // Reads up to `capacity` bytes; `*count` of 0 means the file has ended.
  virtual IoStatus Read(FileId id, char* buffer, std::size_t capacity,
                        std::size_t* count) = 0;

  // Starts replacing `path`: the old content stays in place until Close
  // succeeds, and a refused open creates nothing.
  virtual IoStatus OpenForWriting(const std::string& path,
                                  Durability durability, FileId* id) = 0;

  // Appends all of `bytes`, or fails.
  virtual IoStatus Write(FileId id, std::string_view bytes) = 0;

  // A file being read is released. A file being written is synced (when
  // durable) and put in place of the old one; a full disk may show only
  // here. The id is free afterwards, whatever the result; a failed close
  // leaves the old content in place.
  virtual IoStatus Close(FileId id) = 0;

  // Drops a file being written without putting it in place, so the target
  // keeps its old content. Releases a file being read. Never fails.
  virtual void Abandon(FileId id) noexcept = 0;

  // Takes an exclusive lock on the current folder, held until the file
  // system is destroyed, so that two runs never share its "COUNT". Never
  // waits: kLocked when another run holds the lock.
  virtual IoStatus LockWorkingFolder() = 0;

  // The next two only look, for the diagnosis of a failed run: they change
  // nothing and fail only for want of memory (std::bad_alloc).

  // What is at `path` now ("" is the current folder), links followed as
  // the opens follow them; nothing, when it cannot be looked at.
  virtual PathFacts Inspect(const std::string& path) = 0;

  // The names in the folder `path` ("" is the current folder), without "."
  // and "..", in no particular order; none when it cannot be read.
  virtual std::vector<std::string> FolderNames(const std::string& path) = 0;

  // What `path` names by itself; never fails. Only a file named directly,
  // through no link, may be read ahead of the files the run writes before
  // it. The default says kOther for everything: nothing is read ahead.
  virtual PathKind KindOf(const std::string& /*path*/) {
    return PathKind::kOther;
  }

  // Syncs the bytes written so far of each of the files being written,
  // together, so that one disk commit can carry them all; Close then only
  // puts each in place and leaves its folder to SyncFolders. Stops at the
  // first failure, which is what Close would have met: `*synced` files
  // before it are synced, the failing one should be abandoned. The default
  // syncs nothing ahead and leaves it all to Close.
  virtual IoStatus Sync(std::span<const FileId> ids, std::size_t* synced) {
    *synced = ids.size();
    return IoStatus::kOk;
  }

  // Syncs the folders of files that Close put in place after a Sync, so
  // that their new names are on disk too. Never fails: the files are in
  // place either way.
  virtual void SyncFolders() noexcept {}
};

class Console {
 public:
  virtual ~Console() = default;

  // Writes bytes to the standard output, all of them or fails.
  virtual IoStatus Write(std::string_view bytes) = 0;

  // Writes bytes to the standard error, all of them or fails.
  virtual IoStatus WriteError(std::string_view bytes) = 0;

  // Blanks the text screen and homes the cursor without writing to the
  // standard output; does nothing where there is no screen.
  virtual void ClearScreen() = 0;

  // True when both the standard input and the standard output are the
  // terminal, so that a person can be asked to press a key.
  virtual bool IsTerminal() = 0;

  // True when the standard output is a terminal, whatever the input is.
  virtual bool OutputIsTerminal() = 0;

  // Pauses briefly, discards keys typed ahead, then waits for one key press
  // without echoing it.
  virtual void WaitForKey() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Today's local date, read anew at every call.
  virtual std::chrono::year_month_day Today() = 0;
};

// All of the machine that the run may touch.
struct Platform {
  FileSystem& files;
  Console& console;
  Clock& clock;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_PLATFORM_H_
