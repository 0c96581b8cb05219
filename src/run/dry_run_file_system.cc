/*
 * Stands between a run and the real file system so that the run can go through its steps while its
 * writes stay in memory. Reading passes through to the target, except for a path opened as scratch
 * here, which is answered from the kept bytes. Replace and OpenScratch ask the target whether it
 * would take the file and then hand out an object that drops or keeps what it is given. The kept
 * contents lie in one map under one mutex, which the scratch files reach by reference, so they
 * must not outlive the file system that made them.
 */
#include "run/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

namespace dirhead {
namespace {

// Reads a copy of bytes kept in memory.
class KeptReader : public Reader {
 public:
  explicit KeptReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // The end shows as a count of 0 with an ok status: 5 kept bytes read with a capacity of 4 give
  // 4, then 1, then 0.
  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override {
    *count = std::min(capacity, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, *count);
    position_ += *count;
    return {};
  }
  Status Close() override { return {}; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

// Takes every byte and puts nothing anywhere.
class DroppedReplacement : public Replacement {
 public:
  Status Append(std::string_view /*bytes*/) override { return {}; }
  Status Finish() override { return {}; }
  Status Sync() override { return {}; }
  Status Commit() override { return {}; }
};

}  // namespace

class DryRunFileSystem::KeptScratch : public ScratchFile {
 public:
  KeptScratch(DryRunFileSystem& files, std::string path)
      : files_(files), path_(std::move(path)) {}

  Status Rewrite(std::string_view bytes) override {
    const std::lock_guard lock(files_.mutex_);
    files_.scratch_[path_] = std::string(bytes);
    return {};
  }

  Status ReadBack(std::unique_ptr<Reader>* reader) override {
    // Takes no lock here: OpenForReading locks the same mutex, which is not recursive.
    return files_.OpenForReading(path_, reader);
  }

 private:
  DryRunFileSystem& files_;
  std::string path_;
};

Status DryRunFileSystem::OpenForReading(const std::string& path,
                                        std::unique_ptr<Reader>* reader) {
  {
    // Held for the lookup and the copy alone. The reader owns its copy, so a later Rewrite does
    // not change what it reads.
    const std::lock_guard lock(mutex_);
    if (const auto kept = scratch_.find(path); kept != scratch_.end()) {
      *reader = std::make_unique<KeptReader>(kept->second);
      return {};
    }
  }
  return target().OpenForReading(path, reader);
}

Status DryRunFileSystem::Replace(const std::string& path,
                                 Durability /*durability*/,
                                 std::unique_ptr<Replacement>* replacement) {
  if (Status status = target().ProbeReplace(path); !status.ok()) {
    return status;
  }
  *replacement = std::make_unique<DroppedReplacement>();
  return {};
}

Status DryRunFileSystem::OpenScratch(const std::string& path,
                                     std::unique_ptr<ScratchFile>* scratch) {
  // A scratch file is written in place: the folder need take no new file
  // where the file is there already.
  Status status = target().ProbeReplace(path);
  if (!status.ok() && !(status.refusal == Refusal::kFolderTakesNoFile &&
                        target().KindOf(path) == PathKind::kFile)) {
    return status;
  }
  *scratch = std::make_unique<KeptScratch>(*this, path);
  const std::lock_guard lock(mutex_);
  // Enters the path with empty content, so that reading it before the first Rewrite does not fall
  // through to the target; content kept from an earlier opening stays.
  scratch_.try_emplace(path);
  return {};
}

}  // namespace dirhead
