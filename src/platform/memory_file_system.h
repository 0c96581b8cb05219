// A file system of one read-only file held in memory, served in reads of at
// most `chunk` bytes: for benchmarks and fuzzing, where the fake's
// bookkeeping would get in the way.
#ifndef DIRHEAD_PLATFORM_MEMORY_FILE_SYSTEM_H_
#define DIRHEAD_PLATFORM_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
#include <cstring>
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

  IoStatus OpenForReading(const std::string& /*path*/, FileId* id) override {
    position_ = 0;
    *id = 1;
    return IoStatus::kOk;
  }
  IoStatus Read(FileId /*id*/, char* buffer, std::size_t capacity,
                std::size_t* count) override {
    *count = std::min({capacity, chunk_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, *count);
    position_ += *count;
    return IoStatus::kOk;
  }
  IoStatus OpenForWriting(const std::string& /*path*/,
                          Durability /*durability*/, FileId* /*id*/) override {
    return IoStatus::kAccessDenied;  // read-only
  }
  IoStatus Write(FileId /*id*/, std::string_view /*bytes*/) override {
    return IoStatus::kAccessDenied;
  }
  IoStatus Close(FileId /*id*/) override { return IoStatus::kOk; }
  void Abandon(FileId /*id*/) noexcept override {}
  IoStatus LockWorkingFolder() override { return IoStatus::kOk; }
  PathFacts Inspect(const std::string& /*path*/) override { return {}; }
  std::vector<std::string> FolderNames(const std::string& /*path*/) override {
    return {};
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_MEMORY_FILE_SYSTEM_H_
