// The real machine: POSIX files, the terminal and the local clock.
#ifndef DIRHEAD_PLATFORM_POSIX_PLATFORM_H_
#define DIRHEAD_PLATFORM_POSIX_PLATFORM_H_

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"

namespace dirhead {

// Files are replaced whole or not at all: writing goes to a temporary file
// beside the target (beside the final target of a symbolic link), named
// ".<name>.dirhead-XXXXXX", which Close syncs (when durable) and renames
// over the target, keeping the mode of the file it replaces, its owner and
// group as far as this user may set them, and its extended attributes; a
// new file is always readable and writable by its owner. A symbolic
// link is followed only when it belongs to this user or to root (else
// kAccessDenied). Only regular files are read; character devices are
// written in place, and FIFOs, sockets and block devices give
// kAccessDenied, without waiting. Interrupted calls are repeated, and a
// descriptor set non-blocking is waited for. A backslash in a path counts
// as "/".
class PosixFileSystem : public FileSystem {
 public:
  // Gives a closed descriptor 0, 1 or 2 /dev/null, read-only, so that no
  // file opened later takes its place (ends the process with status 1 when
  // even that fails). Installs handlers so that SIGINT, SIGTERM and SIGHUP
  // remove the temporary files before the process ends, leaving any of
  // them that the process was started with ignored; ignores SIGPIPE.
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  IoStatus OpenForReading(const std::string& path, FileId* id) override;
  IoStatus Read(FileId id, char* buffer, std::size_t capacity,
                std::size_t* count) override;
  IoStatus OpenForWriting(const std::string& path, Durability durability,
                          FileId* id) override;
  IoStatus Write(FileId id, std::string_view bytes) override;
  IoStatus Close(FileId id) override;
  void Abandon(FileId id) noexcept override;
  // An flock on ".", which another run's flock on the same folder meets;
  // where the file system cannot lock (ENOLCK, EOPNOTSUPP, EINVAL), kOk
  // without a lock.
  IoStatus LockWorkingFolder() override;
  PathFacts Inspect(const std::string& path) override;
  std::vector<std::string> FolderNames(const std::string& path) override;
  PathKind KindOf(const std::string& path) override;
  // Starts the disk writes of all the files first, then waits for each:
  // the first wait commits them all at once.
  IoStatus Sync(std::span<const FileId> ids, std::size_t* synced) override;
  void SyncFolders() noexcept override;

 private:
  struct File {
    int descriptor = -1;
    bool writing = false;
    bool device = false;  // written in place, no temporary file
    Durability durability = Durability::kScratch;
    std::string target;     // the file that Close replaces
    std::string temporary;  // the file being written
    bool synced = false;    // by Sync: Close only renames
  };

  // Adds an entry to the file table and has `start` open its file; drops
  // the entry again when that fails.
  template <typename Start>
  IoStatus AddFile(Start start, FileId* id);
  IoStatus StartReading(const std::string& path, File* file);
  IoStatus StartWriting(const std::string& path, Durability durability,
                        File* file);
  // The entry of an open file; only its owner erases it.
  File& Entry(FileId id);

  std::mutex mutex_;  // guards the table, never held during a system call
  std::map<FileId, File> files_;
  FileId next_id_ = 1;
  int lock_descriptor_ = -1;
  std::set<std::string> unsynced_folders_;
};

// Standard output and the terminal.
class PosixConsole : public Console {
 public:
  IoStatus Write(std::string_view bytes) override;
  IoStatus WriteError(std::string_view bytes) override;
  void ClearScreen() override;
  bool IsTerminal() override;
  bool OutputIsTerminal() override;
  void WaitForKey() override;
};

class PosixClock : public Clock {
 public:
  std::chrono::year_month_day Today() override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_POSIX_PLATFORM_H_
