// A file system of one read-only file held in memory, served in reads of at
// most `chunk` bytes: for benchmarks and fuzzing, where the fake's
// bookkeeping would get in the way.
#ifndef DIRHEAD_TESTING_MEMORY_FILE_SYSTEM_H_
#define DIRHEAD_TESTING_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dirhead {

class MemoryFileSystem : public FileSystem {
 public:
  // Every path opens `bytes`, which must outlive the file system.
  explicit MemoryFileSystem(std::string_view bytes,
                            std::size_t chunk = static_cast<std::size_t>(-1))
      : bytes_(bytes), chunk_(chunk) {}

  Status OpenForReading(const std::string& /*path*/,
                        std::unique_ptr<Reader>* reader) override {
    *reader = std::make_unique<MemoryReader>(bytes_, chunk_);
    return {};
  }
  Status Replace(const std::string& path, Durability /*durability*/,
                 std::unique_ptr<Replacement>* /*replacement*/) override {
    Status status;  // read-only
    status.code = IoStatus::kAccessDenied;
    status.path = path;
    return status;
  }
  Status ProbeReplace(const std::string& path) override {
    std::unique_ptr<Replacement> none;
    return Replace(path, Durability::kDurable, &none);
  }
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* /*scratch*/) override {
    std::unique_ptr<Replacement> none;
    return Replace(path, Durability::kScratch, &none);
  }
  Status EnterFolder(const std::string& /*path*/) override { return {}; }
  Status LockWorkingFolder() override { return {}; }
  void ReleaseLock() noexcept override {}
  PathKind KindOf(const std::string& /*path*/) override {
    return PathKind::kFile;
  }
  Status SyncFolders() override { return {}; }
  PathFacts Inspect(const std::string& /*path*/) override { return {}; }
  std::vector<std::string> FolderNames(const std::string& /*path*/) override {
    return {};
  }

 private:
  class MemoryReader : public Reader {
   public:
    MemoryReader(std::string_view bytes, std::size_t chunk)
        : bytes_(bytes), chunk_(chunk) {}
    Status Read(char* buffer, std::size_t capacity,
                std::size_t* count) override {
      *count = std::min({capacity, chunk_, bytes_.size() - position_});
      std::memcpy(buffer, bytes_.data() + position_, *count);
      position_ += *count;
      return {};
    }
    Status Close() override { return {}; }

   private:
    std::string_view bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
  };

  std::string_view bytes_;
  std::size_t chunk_;
};

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_MEMORY_FILE_SYSTEM_H_
