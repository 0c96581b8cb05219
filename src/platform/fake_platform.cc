/*
 * Stands in for files, console and clock in tests, all in memory, with errors that can be planned.
 * Written bytes gather in a separate temporary entry of files_, which takes the place of the old
 * content when Close succeeds and is dropped by Abandon. An operation that can be made to fail
 * first asks Planned, which counts it and returns the error to report, if one is due. Methods of
 * the file system hold mutex_ while calling others that lock it again, so it has to be recursive.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// A path with "/" for every separator and none at its end.
std::string Normal(const std::string& path) {
  std::string normal = path;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  while (!normal.empty() && normal.back() == '/') {
    normal.pop_back();
  }
  return normal;
}

// "A/B/C.TXT" gives "A/B"; a name without a separator gives an empty string.
std::string FolderPart(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? std::string() : normal.substr(0, slash);
}

}  // namespace

// The temporary is an ordinary entry of files_, so Names, Exists and FolderNames show it while a
// write is open.
std::string TemporaryOf(const std::string& path) { return path + "~tmp"; }

void FakeFileSystem::Add(const std::string& path, std::string content) {
  const std::lock_guard lock(mutex_);
  // Stored under the path as written, while folders_, read_only_ and facts_ are keyed by Normal:
  // Exists and Content need the same spelling, Inspect does not.
  files_[path] = std::move(content);
}

void FakeFileSystem::AddFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  folders_.insert(Normal(path));
}

void FakeFileSystem::SetReadOnly(const std::string& path) {
  const std::lock_guard lock(mutex_);
  read_only_.insert(Normal(path));
}

void FakeFileSystem::SetFacts(const std::string& path, PathFacts facts) {
  const std::lock_guard lock(mutex_);
  facts_[Normal(path)] = std::move(facts);
}

bool FakeFileSystem::Exists(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return files_.contains(path);
}

std::vector<std::string> FakeFileSystem::Names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, content] : files_) {
    names.push_back(name);
  }
  return names;
}

std::string FakeFileSystem::Content(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end()) {
    ADD_FAILURE() << "no file " << path;
    return "";
  }
  return found->second;
}

void FakeFileSystem::FailOn(const std::string& path, Op op, IoStatus status) {
  const std::lock_guard lock(mutex_);
  failures_[{path, op}] = status;
}

// n is compared with the running count in operations_, which this call does not reset; 0 plans
// nothing.
void FakeFileSystem::FailNth(long n, IoStatus status, bool from_then_on) {
  const std::lock_guard lock(mutex_);
  fail_at_ = n;
  nth_status_ = status;
  fail_from_then_on_ = from_then_on;
}

std::vector<std::size_t> FakeFileSystem::WriteSizes(
    const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = write_sizes_.find(path);
  return found == write_sizes_.end() ? std::vector<std::size_t>()
                                     : found->second;
}

// The counters go up before any plan is looked at, so failed operations count too. A plan set by
// FailFrom for the path and operation comes first, then the one of FailNth, then FailOn. With from
// 3, the third write to a path fails; with from_then_on the later ones fail as well.
std::optional<IoStatus> FakeFileSystem::Planned(const std::string& path,
                                                Op op) {
  const std::lock_guard lock(mutex_);
  ++operations_;
  const long occurrence = ++occurrences_[{path, op}];
  if (const auto from = from_.find({path, op});
      from != from_.end() &&
      (occurrence == from->second.from ||
       (from->second.from_then_on && occurrence > from->second.from))) {
    return from->second.status;
  }
  if (fail_at_ > 0 && (operations_ == fail_at_ ||
                       (fail_from_then_on_ && operations_ > fail_at_))) {
    return nth_status_;
  }
  const auto found = failures_.find({path, op});
  if (found != failures_.end()) {
    return found->second;
  }
  return std::nullopt;
}

IoStatus FakeFileSystem::OpenForReading(const std::string& path, FileId* id) {
  const std::lock_guard lock(mutex_);
  if (const auto failure = Planned(path, Op::kOpenForReading)) {
    return *failure;
  }
  if (!Exists(path)) {
    return IoStatus::kFileNotFound;
  }
  Log("open-read " + path);
  *id = next_id_++;
  open_[*id] = OpenFile{path, false, Durability::kScratch, 0};
  return IoStatus::kOk;
}

IoStatus FakeFileSystem::Read(FileId id, char* buffer, std::size_t capacity,
                              std::size_t* count) {
  const std::lock_guard lock(mutex_);
  OpenFile& file = open_.at(id);
  read_capacities_.push_back(capacity);
  if (const auto failure = Planned(file.path, Op::kRead)) {
    return *failure;
  }
  const std::string& content = files_[file.path];
  // One call gives the smallest of the space offered, the bytes left and read_chunk_. Ten bytes
  // read with a capacity of 8 and a chunk of 4 come as 4, 4 and 2; after that the count is 0 with
  // kOk, which marks the end.
  const std::size_t left =
      content.size() - std::min(file.position, content.size());
  *count = std::min({capacity, left, read_chunk_});
  std::memcpy(buffer, content.data() + file.position, *count);
  file.position += *count;
  return IoStatus::kOk;
}

IoStatus FakeFileSystem::OpenForWriting(const std::string& path,
                                        Durability durability, FileId* id) {
  const std::lock_guard lock(mutex_);
  if (const auto failure = Planned(path, Op::kOpenForWriting)) {
    return *failure;
  }
  const std::string normal = Normal(path);
  // Refuses a file marked read-only, a file directly in a folder so marked, and a path that is a
  // folder; marks on folders further up are not looked at.
  if (read_only_.contains(normal) || read_only_.contains(FolderPart(normal)) ||
      Inspect(path).folder) {
    return IoStatus::kAccessDenied;
  }
  Log("open-write " + path);
  *id = next_id_++;
  open_[*id] = OpenFile{path, true, durability, 0};
  // Starts the temporary empty; the old content under path stays readable until Close.
  files_[TemporaryOf(path)] = "";
  return IoStatus::kOk;
}

IoStatus FakeFileSystem::Write(FileId id, std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  OpenFile& file = open_.at(id);
  if (const auto failure = Planned(file.path, Op::kWrite)) {
    return *failure;
  }
  // Old content and temporaries both take up space. With capacity_ 100, an old file of 40 and a
  // temporary of 30, a write of 30 is accepted, while one of 31 gets kNoSpace and adds nothing.
  std::size_t use = bytes.size();
  for (const auto& [name, content] : files_) {
    use += content.size();
  }
  if (use > capacity_) {
    return IoStatus::kNoSpace;
  }
  peak_use_ = std::max(peak_use_, use);
  write_sizes_[file.path].push_back(bytes.size());
  files_[TemporaryOf(file.path)].append(bytes);
  return IoStatus::kOk;
}

IoStatus FakeFileSystem::Close(FileId id) {
  const std::lock_guard lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) {
    return IoStatus::kOk;
  }
  // Taken out before the steps run: the id is gone even when one fails, and the path is still
  // needed after erase has destroyed the entry.
  const OpenFile file = std::move(found->second);
  open_.erase(found);
  if (!file.writing) {
    if (const auto failure = Planned(file.path, Op::kClose)) {
      return *failure;
    }
    Log("close " + file.path);
    return IoStatus::kOk;
  }
  // Like the real thing: a failed step removes the temporary and leaves
  // the old content in place.
  const std::string temporary = TemporaryOf(file.path);
  // The steps run in the order sync, close, rename and stop at the first error. A file already
  // synced by Sync skips kSync here.
  std::vector<Op> steps = {Op::kClose, Op::kRename};
  if (file.durability == Durability::kDurable && !file.synced) {
    steps.insert(steps.begin(), Op::kSync);
  }
  for (const Op step : steps) {
    if (const auto failure = Planned(file.path, step)) {
      files_.erase(temporary);
      return *failure;
    }
  }
  files_[file.path] = std::move(files_[temporary]);
  files_.erase(temporary);
  Log("replace " + file.path);
  return IoStatus::kOk;
}

// Asks no plan and changes no counter, so no planned error can reach it. The log line comes before
// the erase because found refers to the entry.
void FakeFileSystem::Abandon(FileId id) noexcept {
  const std::lock_guard lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) {
    return;
  }
  Log((found->second.writing ? "abandon " : "close ") + found->second.path);
  if (found->second.writing) {
    files_.erase(TemporaryOf(found->second.path));
  }
  open_.erase(found);
}

IoStatus FakeFileSystem::LockWorkingFolder() {
  const std::lock_guard lock(mutex_);
  // Planned under ".", so a test makes the lock fail with FailOn(".", Op::kLock, status).
  if (const auto failure = Planned(".", Op::kLock)) {
    return *failure;
  }
  Log("lock");
  return IoStatus::kOk;
}

PathFacts FakeFileSystem::Inspect(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const std::string normal = Normal(path);
  // Facts set by SetFacts win over everything worked out below, even for a path that has no file.
  if (const auto set = facts_.find(normal); set != facts_.end()) {
    return set->second;
  }
  PathFacts facts;
  facts.writable = !read_only_.contains(normal);
  if (normal.empty() || folders_.contains(normal)) {
    facts.exists = facts.folder = true;
    return facts;
  }
  for (const auto& [name, content] : files_) {
    const std::string other = Normal(name);
    if (other == normal) {
      facts.exists = true;
      facts.read_only = !facts.writable;
      return facts;
    }
    // A file makes each folder above it exist: "A/B/C.TXT" is enough for "A" and "A/B". The added
    // separator keeps "AB/X" from making "A" a folder.
    if (other.starts_with(normal + "/")) {
      facts.exists = facts.folder = true;
      return facts;
    }
  }
  return {};
}

std::vector<std::string> FakeFileSystem::FolderNames(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const std::string normal = Normal(path);
  const std::string prefix = normal.empty() ? "" : normal + "/";
  std::set<std::string> names;
  auto take = [&](const std::string& name) {
    const std::string other = Normal(name);
    if (other.starts_with(prefix) && other.size() > prefix.size()) {
      const std::string rest = other.substr(prefix.size());
      // Cuts the rest at the first separator, and the set removes repeats: "A/X", "A/Y/1" and
      // "A/Y/2" give X and Y for "A".
      names.insert(rest.substr(0, rest.find('/')));
    }
  };
  for (const auto& [name, content] : files_) {
    take(name);
  }
  for (const std::string& folder : folders_) {
    take(folder);
  }
  return {names.begin(), names.end()};
}

void FakeFileSystem::FailFrom(const std::string& path, Op op, long n,
                              IoStatus status, bool from_then_on) {
  const std::lock_guard lock(mutex_);
  from_[{path, op}] = {n, status, from_then_on};
}

std::map<std::pair<std::string, Op>, long> FakeFileSystem::occurrences() const {
  const std::lock_guard lock(mutex_);
  return occurrences_;
}

PathKind FakeFileSystem::KindOf(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (others_.contains(path)) {
    return PathKind::kOther;
  }
  return files_.contains(path) ? PathKind::kFile : PathKind::kMissing;
}

IoStatus FakeFileSystem::Sync(std::span<const FileId> ids,
                              std::size_t* synced) {
  const std::lock_guard lock(mutex_);
  *synced = 0;
  // Ids that need no sync count as done too. If the second of three fails, *synced is 1 and the
  // third is not tried.
  for (const FileId id : ids) {
    OpenFile& file = open_.at(id);
    if (file.writing && file.durability == Durability::kDurable &&
        !file.synced) {
      if (const auto failure = Planned(file.path, Op::kSync)) {
        return *failure;
      }
      file.synced = true;
    }
    ++*synced;
  }
  return IoStatus::kOk;
}

IoStatus FakeConsole::WriteError(std::string_view bytes) {
  error_output_.append(bytes);
  log_->Add("stderr " + std::string(bytes));
  return IoStatus::kOk;
}

IoStatus FakeConsole::Write(std::string_view bytes) {
  // Failed writes count as well. With fail_from_ 3 the third and later ones fail, leaving output_
  // and the log alone; 0 turns this off.
  ++writes_;
  if (failing_ || (fail_from_ > 0 && writes_ >= fail_from_)) {
    return IoStatus::kDeviceError;
  }
  output_.append(bytes);
  log_->Add("console " + std::string(bytes));
  return IoStatus::kOk;
}

void FakeConsole::ClearScreen() { log_->Add("clear"); }

void FakeConsole::WaitForKey() {
  ++key_waits_;
  log_->Add("wait-key");
}

std::chrono::year_month_day FakeClock::Today() {
  ++calls_;
  // Hands out the current day and then moves on. With today_ the 1st and upcoming_ the 2nd and
  // 3rd, calls give the 1st, 2nd, 3rd and then the 3rd again.
  const std::chrono::year_month_day current = today_;
  if (!upcoming_.empty()) {
    today_ = upcoming_.front();
    upcoming_.pop_front();
  }
  return current;
}

}  // namespace dirhead
