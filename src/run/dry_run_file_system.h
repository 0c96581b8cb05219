// A file system for a run that only looks: it reads through to another
// file system and keeps every write to itself. A file it has been asked to
// write is refused as the other would refuse it, without anything being
// made there: not a temporary, not a lock, not "COUNT".
#ifndef DIRHEAD_RUN_DRY_RUN_FILE_SYSTEM_H_
#define DIRHEAD_RUN_DRY_RUN_FILE_SYSTEM_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace dirhead {

class DryRunFileSystem : public FileSystemWrapper {
 public:
  explicit DryRunFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  // A scratch file written here reads back what was written here;
  // everything else is read from the file system underneath.
  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override;
  // Refused as the file system underneath would refuse it; the bytes go
  // nowhere.
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override;
  // Refused as the file system underneath would refuse it; its content is
  // kept here.
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* scratch) override;
  // Nothing to lock: nothing is written.
  Status LockWorkingFolder() override { return {}; }
  void ReleaseLock() noexcept override {}
  Status SyncFolders() override { return {}; }

 private:
  class KeptScratch;

  std::mutex mutex_;  // readers come from several threads
  std::map<std::string, std::string> scratch_;  // content, by path
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DRY_RUN_FILE_SYSTEM_H_
