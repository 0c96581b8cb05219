// The line reader over arbitrary bytes, served in blocks of every size the
// file system may return.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/text_files.h"

namespace {

// One file whose bytes arrive in short reads of a size the input chooses.
class ShortReadFileSystem : public dirhead::FileSystem {
 public:
  ShortReadFileSystem(std::string bytes, std::size_t chunk)
      : bytes_(std::move(bytes)), chunk_(chunk) {}

  dirhead::IoStatus OpenForReading(const std::string&,
                                   dirhead::FileId* id) override {
    *id = 1;
    return dirhead::IoStatus::kOk;
  }
  dirhead::IoStatus Read(dirhead::FileId, char* buffer, std::size_t capacity,
                         std::size_t* count) override {
    *count = std::min({capacity, chunk_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, *count);
    position_ += *count;
    return dirhead::IoStatus::kOk;
  }
  dirhead::IoStatus OpenForWriting(const std::string&, dirhead::Durability,
                                   dirhead::FileId*) override {
    return dirhead::IoStatus::kOther;
  }
  dirhead::IoStatus Write(dirhead::FileId, std::string_view) override {
    return dirhead::IoStatus::kOther;
  }
  dirhead::IoStatus Close(dirhead::FileId) override {
    return dirhead::IoStatus::kOk;
  }
  void Abandon(dirhead::FileId) noexcept override {}

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t chunk = data[0] % 64 == 0 ? 512 : data[0] % 64;
  ShortReadFileSystem file_system(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  dirhead::TextFiles files(file_system);
  try {
    files.OpenForReading(1, "F", dirhead::Site::kRun);
    std::string line;
    std::size_t taken = 0;
    while (!files.AtEnd(1, dirhead::Site::kRun)) {
      files.ReadLine(1, &line, dirhead::Site::kRun);
      if (line.size() > dirhead::TextFiles::kMaxLineLength ||
          line.find('\0') != std::string::npos ||
          line.find('\x1A') != std::string::npos) {
        std::abort();
      }
      taken += line.size();
      if (taken > size) {
        std::abort();  // more bytes out than went in
      }
    }
    files.Close(1, dirhead::Site::kRun);
  } catch (const dirhead::FatalError&) {
    // A line too long: a normal outcome.
  }
  return 0;
}
