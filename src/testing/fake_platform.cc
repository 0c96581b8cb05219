/*
 * Stands in for the disk, console and clock in memory, so that tests can choose failures and see
 * what was done. Files are a map from path to bytes, and the readers, replacements and scratch
 * files handed out work on that map through a reference to the disk. Disk operations that can be
 * made to fail pass through Planned, which counts them and answers with a fault set up beforehand.
 * Calls nest while mutex_ is held (Read calls Planned, Replace calls ProbeReplace), so the same
 * thread must be able to lock it again. Disk and console record their steps in a log, whose order
 * tests can look at.
 */
#include "testing/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// A path with "/" for every separator and none at its end.
std::string Normal(const std::string& path) {
  // "L\DIR7\" becomes "L/DIR7" and "/" becomes empty. Folders, read-only marks and set facts are
  // stored under this form, files under the path as given.
  std::string normal = path;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  while (!normal.empty() && normal.back() == '/') {
    normal.pop_back();
  }
  return normal;
}

// Gives an empty string for a name without a separator, which FactsOf takes for a folder that
// exists.
std::string FolderPart(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? std::string() : normal.substr(0, slash);
}

Status Failed(IoStatus code, const std::string& path,
              Refusal refusal = Refusal::kNone) {
  Status status;
  status.code = code;
  status.path = path;
  status.refusal = refusal;
  return status;
}

}  // namespace

// A replacement's bytes stand in the file map under this name until Commit, so they take up space
// and show up in Names.
std::string TemporaryOf(const std::string& path) { return path + "~tmp"; }

// Reads a file of the map from its own position and holds one descriptor until closed or
// destroyed. The disk must outlive it.
class FakeFileSystem::FakeReader : public Reader {
 public:
  FakeReader(FakeFileSystem& disk, std::string path)
      : disk_(disk), path_(std::move(path)) {}

  ~FakeReader() override {
    if (open_) {
      Release();
    }
  }

  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override {
    const std::lock_guard lock(disk_.mutex_);
    // Noted before a fault is looked for, so failed reads are in the list too.
    disk_.read_capacities_.push_back(capacity);
    if (auto failure = disk_.Planned(path_, Op::kRead)) {
      return *failure;
    }
    // The content is looked up at each read, so bytes put in place after the open are seen. If the
    // file has become shorter than the position, the rest counts as 0 instead of wrapping round. A
    // count of 0 with a good status is the end of the file.
    const std::string& content = disk_.files_[path_];
    const std::size_t left =
        content.size() - std::min(position_, content.size());
    *count = std::min({capacity, left, disk_.read_chunk_});
    std::memcpy(buffer, content.data() + position_, *count);
    position_ += *count;
    return {};
  }

  // The descriptor is given up before a fault is looked for, so a close that fails still lowers
  // the open count. Call it once at most: Release does not look at open_, only the destructor
  // does.
  Status Close() override {
    const std::lock_guard lock(disk_.mutex_);
    Release();
    if (auto failure = disk_.Planned(path_, Op::kClose)) {
      return *failure;
    }
    return {};
  }

 private:
  void Release() {
    const std::lock_guard lock(disk_.mutex_);
    open_ = false;
    --disk_.open_;
    --disk_.descriptors_;
    disk_.Log("close " + path_);
  }

  FakeFileSystem& disk_;
  std::string path_;
  std::size_t position_ = 0;
  bool open_ = true;
};

// Collects new content under the temporary name and moves it over the old at Commit. Until then,
// readers of the path see the old bytes.
class FakeFileSystem::FakeReplacement : public Replacement {
 public:
  FakeReplacement(FakeFileSystem& disk, std::string path, Durability durability)
      : disk_(disk), path_(std::move(path)), durability_(durability) {}

  // A replacement never committed is thrown away with its temporary, and the old file stays as it
  // was.
  ~FakeReplacement() override {
    if (open_) {
      const std::lock_guard lock(disk_.mutex_);
      disk_.Log("abandon " + path_);
      Drop();
    }
  }

  Status Append(std::string_view bytes) override {
    const std::lock_guard lock(disk_.mutex_);
    if (auto failure = disk_.Planned(path_, Op::kWrite)) {
      return *failure;
    }
    // Old content and temporary both take space: replacing a file of 100 bytes by 100 new ones
    // needs a capacity of 200. When it does not fit, nothing of this piece is kept.
    std::size_t use = bytes.size();
    for (const auto& [name, content] : disk_.files_) {
      use += content.size();
    }
    if (use > disk_.capacity_) {
      return Failed(IoStatus::kNoSpace, path_);
    }
    disk_.peak_use_ = std::max(disk_.peak_use_, use);
    disk_.write_sizes_[path_].push_back(bytes.size());
    disk_.files_[TemporaryOf(path_)].append(bytes);
    return {};
  }

  // The descriptor is given up; the file stays open until it is put in
  // place or dropped.
  Status Finish() override {
    const std::lock_guard lock(disk_.mutex_);
    GiveUpDescriptor();
    return {};
  }

  // Like the real thing: a failed sync drops the replacement, which is
  // never synced again.
  Status Sync() override {
    const std::lock_guard lock(disk_.mutex_);
    if (!open_) {
      return Failed(IoStatus::kOther, path_);
    }
    // A file that is not durable, or is synced already, passes without counting a sync, so a fault
    // planned for one is not used up.
    if (durability_ == Durability::kDurable && !synced_) {
      if (auto failure = disk_.Planned(path_, Op::kSync)) {
        disk_.Log("abandon " + path_);
        Drop();
        return *failure;
      }
      synced_ = true;
    }
    return {};
  }

  // Like the real thing: a failed step removes the temporary and leaves
  // the old content in place; a durable file's folder waits for
  // SyncFolders.
  Status Commit() override {
    const std::lock_guard lock(disk_.mutex_);
    if (!open_) {
      return Failed(IoStatus::kOther, path_);
    }
    // The steps a fault can hit, in order. A durable file not yet synced gets its sync first, so
    // its bytes are synced before the rename. The first failing step ends the loop, and later ones
    // are not counted.
    std::vector<Op> steps = {Op::kClose, Op::kRename};
    if (durability_ == Durability::kDurable && !synced_) {
      steps.insert(steps.begin(), Op::kSync);
    }
    for (const Op step : steps) {
      if (auto failure = disk_.Planned(path_, step)) {
        Drop();
        return *failure;
      }
    }
    const std::string temporary = TemporaryOf(path_);
    disk_.files_[path_] = std::move(disk_.files_[temporary]);
    disk_.files_.erase(temporary);
    disk_.Log("replace " + path_);
    if (durability_ == Durability::kDurable) {
      // The folder keeps its separator: "L/DIR7" leaves "L/", and a bare name leaves an empty
      // string. A fault on a folder's sync must name it in this form.
      disk_.unsynced_folders_.insert(
          path_.substr(0, path_.find_last_of("/\\") + 1));
    }
    // Tells the destructor that there is nothing left to abandon.
    open_ = false;
    --disk_.open_;
    GiveUpDescriptor();
    return {};
  }

 private:
  void Drop() {
    disk_.files_.erase(TemporaryOf(path_));
    open_ = false;
    --disk_.open_;
    GiveUpDescriptor();
  }

  // Reached from Finish and again from Commit or Drop; finished_ keeps the descriptor from being
  // given back twice.
  void GiveUpDescriptor() {
    if (!finished_) {
      finished_ = true;
      --disk_.descriptors_;
    }
  }

  FakeFileSystem& disk_;
  std::string path_;
  Durability durability_;
  bool synced_ = false;
  bool open_ = true;
  bool finished_ = false;  // its descriptor given up
};

// "COUNT" rewritten in place: its bytes are the file's own.
class FakeFileSystem::FakeScratch : public ScratchFile {
 public:
  FakeScratch(FakeFileSystem& disk, std::string path)
      : disk_(disk), path_(std::move(path)) {}

  ~FakeScratch() override {
    const std::lock_guard lock(disk_.mutex_);
    --disk_.open_;
    --disk_.descriptors_;
    disk_.Log("close " + path_);
  }

  Status Rewrite(std::string_view bytes) override {
    const std::lock_guard lock(disk_.mutex_);
    if (auto failure = disk_.Planned(path_, Op::kWrite)) {
      return *failure;
    }
    std::size_t use = bytes.size();
    // The file's own old bytes are left out, since the new ones take their place: going from 100
    // bytes to 120 needs 120, not 220.
    for (const auto& [name, content] : disk_.files_) {
      use += name == path_ ? 0 : content.size();
    }
    if (use > disk_.capacity_) {
      return Failed(IoStatus::kNoSpace, path_);
    }
    disk_.peak_use_ = std::max(disk_.peak_use_, use);
    disk_.write_sizes_[path_].push_back(bytes.size());
    disk_.files_[path_] = std::string(bytes);
    disk_.Log("rewrite " + path_);
    return {};
  }

  // Opens a second handle while this one stays open, so it needs another descriptor and can meet a
  // fault planned for opening to read.
  Status ReadBack(std::unique_ptr<Reader>* reader) override {
    return disk_.OpenForReading(path_, reader);
  }

 private:
  FakeFileSystem& disk_;
  std::string path_;
};

// Handles refer back to the disk and have to go first; one still open makes the test fail here.
FakeFileSystem::~FakeFileSystem() {
  EXPECT_EQ(open_, 0) << "files still open when the disk goes";
}

// Sets the content directly: no fault, capacity or log entry comes into it, and a file already
// there is replaced.
void FakeFileSystem::Add(const std::string& path, std::string content) {
  const std::lock_guard lock(mutex_);
  files_[path] = std::move(content);
}

void FakeFileSystem::AddFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  folders_.insert(Normal(path));
}

// On a file this refuses writing; on a folder it refuses new files in it.
void FakeFileSystem::SetReadOnly(const std::string& path) {
  const std::lock_guard lock(mutex_);
  read_only_.insert(Normal(path));
}

// Facts set here win over what FactsOf would work out from files and folders, and so also decide
// whether a folder exists.
void FakeFileSystem::SetFacts(const std::string& path, PathFacts facts) {
  const std::lock_guard lock(mutex_);
  facts_[Normal(path)] = std::move(facts);
}

bool FakeFileSystem::Exists(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  // Compares the path as given: a file added as "L/DIR7" is not found as "L\DIR7".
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
    // Marks the test as failed and carries on with empty content, so a missing file is not
    // mistaken for an empty one.
    ADD_FAILURE() << "no file " << path;
    return "";
  }
  return found->second;
}

void FakeFileSystem::Plan(Fault fault) {
  const std::lock_guard lock(mutex_);
  // Matches count from 0 at this point, so operations done before the plan do not bring the fault
  // nearer.
  faults_.push_back({std::move(fault), 0});
}

std::map<std::pair<std::string, Op>, long> FakeFileSystem::occurrences() const {
  const std::lock_guard lock(mutex_);
  return occurrences_;
}

int FakeFileSystem::open_count() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

std::vector<std::size_t> FakeFileSystem::WriteSizes(
    const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = write_sizes_.find(path);
  return found == write_sizes_.end() ? std::vector<std::size_t>()
                                     : found->second;
}

std::vector<std::size_t> FakeFileSystem::read_capacities() const {
  const std::lock_guard lock(mutex_);
  return read_capacities_;
}

// Counts the operation and returns the failure planned for it, if there is one. An empty path or
// an unset op in a fault matches any. With occurrence 3 the third match fails, and with
// from_then_on the later ones as well.
std::optional<Status> FakeFileSystem::Planned(const std::string& path, Op op) {
  const std::lock_guard lock(mutex_);
  ++operations_;
  ++occurrences_[{path, op}];
  std::optional<Status> failure;
  for (PlannedFault& planned : faults_) {
    const Fault& fault = planned.fault;
    if ((!fault.path.empty() && fault.path != path) ||
        (fault.op && *fault.op != op)) {
      continue;
    }
    // Raised even when an earlier fault has already answered, so each fault keeps its own count;
    // of several that are due, the one planned first gives the status.
    const long match = ++planned.matches;
    if (!failure && (match == fault.occurrence ||
                     (fault.from_then_on && match > fault.occurrence))) {
      failure = Failed(fault.status, fault.named.empty() ? path : fault.named,
                       fault.refusal);
      failure->owner = fault.owner;
    }
  }
  return failure;
}

// Looks at what the next such operation would meet without counting it: one match is added in a
// local value, and the fault stays unused.
std::optional<Status> FakeFileSystem::PlannedNext(const std::string& path,
                                                  Op op) const {
  const std::lock_guard lock(mutex_);
  for (const PlannedFault& planned : faults_) {
    const Fault& fault = planned.fault;
    if ((!fault.path.empty() && fault.path != path) ||
        (fault.op && *fault.op != op)) {
      continue;
    }
    const long match = planned.matches + 1;
    if (match == fault.occurrence ||
        (fault.from_then_on && match > fault.occurrence)) {
      Status failure = Failed(fault.status, path, fault.refusal);
      failure.owner = fault.owner;
      return failure;
    }
  }
  return std::nullopt;
}

bool FakeFileSystem::FolderExists(const std::string& normal) const {
  return FactsOf(normal).folder;
}

Status FakeFileSystem::OpenForReading(const std::string& path,
                                      std::unique_ptr<Reader>* reader) {
  const std::lock_guard lock(mutex_);
  // A planned fault comes before the state of the disk, so a test can make an open fail whether or
  // not the file exists.
  if (auto failure = Planned(path, Op::kOpenForReading)) {
    return *failure;
  }
  if (!Exists(path)) {
    const std::string normal = Normal(path);
    // A folder cannot be read as a file. Otherwise the answer depends on the parent: with "L"
    // there, a missing "L/DIR7" is a missing file, without it a missing path.
    if (FolderExists(normal)) {
      return Failed(IoStatus::kAccessDenied, path, Refusal::kFolder);
    }
    return Failed(FolderExists(FolderPart(normal)) ? IoStatus::kFileNotFound
                                                   : IoStatus::kPathNotFound,
                  path);
  }
  // Looked at last, so a missing file is reported as missing even when no descriptor is left.
  if (descriptors_ >= descriptor_limit_) {
    return Failed(IoStatus::kNoDescriptor, path);
  }
  *reader = std::make_unique<FakeReader>(*this, path);
  ++open_;
  ++descriptors_;
  Log("open-read " + path);
  return {};
}

// The checks that replacing and rewriting have in common; nothing is returned when writing may go
// ahead. Each call counts as one opening for writing.
std::optional<Status> FakeFileSystem::WriteRefusal(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (auto failure = Planned(path, Op::kOpenForWriting)) {
    return failure;
  }
  const std::string normal = Normal(path);
  const std::string folder = FolderPart(normal);
  if (!FolderExists(folder)) {
    return Failed(IoStatus::kPathNotFound, path);
  }
  if (FolderExists(normal)) {
    return Failed(IoStatus::kAccessDenied, path, Refusal::kFolder);
  }
  if (read_only_.contains(normal)) {
    return Failed(IoStatus::kAccessDenied, path, Refusal::kReadOnly);
  }
  return std::nullopt;
}

Status FakeFileSystem::ProbeReplace(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // Replace comes through here as well, so a probe followed by a replace counts two openings: a
  // fault at occurrence 2 lets the probe pass and stops the replace.
  if (auto failure = WriteRefusal(path)) {
    return *failure;
  }
  // A replacement needs a new file beside the old one, so a read-only folder refuses it even when
  // the file exists.
  if (read_only_.contains(FolderPart(Normal(path)))) {
    return Failed(IoStatus::kAccessDenied, path, Refusal::kFolderTakesNoFile);
  }
  return {};
}

Status FakeFileSystem::Replace(const std::string& path, Durability durability,
                               std::unique_ptr<Replacement>* replacement) {
  const std::lock_guard lock(mutex_);
  if (Status status = ProbeReplace(path); !status.ok()) {
    return status;
  }
  if (descriptors_ >= descriptor_limit_) {
    return Failed(IoStatus::kNoDescriptor, path);
  }
  *replacement = std::make_unique<FakeReplacement>(*this, path, durability);
  ++open_;
  ++descriptors_;
  Log("open-write " + path);
  // The temporary exists from the start and is emptied if one was left, so a commit without an
  // Append puts an empty file in place.
  files_[TemporaryOf(path)] = "";
  return {};
}

Status FakeFileSystem::OpenScratch(const std::string& path,
                                   std::unique_ptr<ScratchFile>* scratch) {
  const std::lock_guard lock(mutex_);
  // Rewritten in place: a folder that takes no new file is no hindrance
  // to a file that is there already.
  if (auto failure = WriteRefusal(path)) {
    return *failure;
  }
  if (!files_.contains(Normal(path)) &&
      read_only_.contains(FolderPart(Normal(path)))) {
    return Failed(IoStatus::kAccessDenied, path, Refusal::kFolderTakesNoFile);
  }
  if (descriptors_ >= descriptor_limit_) {
    return Failed(IoStatus::kNoDescriptor, path);
  }
  // Creates an empty file only if there is none; existing bytes stay until the first Rewrite.
  files_.try_emplace(path);
  *scratch = std::make_unique<FakeScratch>(*this, path);
  ++open_;
  ++descriptors_;
  Log("open-scratch " + path);
  return {};
}

Status FakeFileSystem::EnterFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (auto failure = Planned(path, Op::kEnter)) {
    return *failure;
  }
  if (!FolderExists(Normal(path))) {
    return Failed(IoStatus::kPathNotFound, path);
  }
  Log("enter " + path);
  return {};
}

Status FakeFileSystem::LockWorkingFolder() {
  const std::lock_guard lock(mutex_);
  // The lock has no path of its own; faults for it are planned under ".".
  if (auto failure = Planned(".", Op::kLock)) {
    return *failure;
  }
  Log("lock");
  locked_ = true;
  return {};
}

Status FakeFileSystem::ProbeLock() {
  const std::lock_guard lock(mutex_);
  Log("probe-lock");
  // Only looks ahead, so a fault planned for the first lock is shown by a probe and still hits
  // LockWorkingFolder.
  return PlannedNext(".", Op::kLock).value_or(Status());
}

void FakeFileSystem::ReleaseLock() noexcept {
  const std::lock_guard lock(mutex_);
  // Without a lock held nothing is logged, so a second release leaves no second "unlock".
  if (locked_) {
    locked_ = false;
    Log("unlock");
  }
}

PathFacts FakeFileSystem::Inspect(const std::string& path) {
  return FactsOf(path);
}

// Works out what a path is, first match first: facts set by a test, the root or an added folder, a
// file, then a folder implied by something beneath it. Adding "L/DIR7" is thus enough for "L" to
// exist.
PathFacts FakeFileSystem::FactsOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const std::string normal = Normal(path);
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
      return facts;
    }
    // The slash keeps neighbours apart: "L/DIR70" does not make "L/DIR7" a folder.
    if (other.starts_with(normal + "/")) {
      facts.exists = facts.folder = true;
      return facts;
    }
  }
  for (const std::string& folder : folders_) {
    if (folder.starts_with(normal + "/")) {
      facts.exists = facts.folder = true;
      return facts;
    }
  }
  // Default facts for a path that is not there; the writable flag worked out above is dropped.
  return {};
}

std::vector<std::string> FakeFileSystem::FolderNames(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const std::string normal = Normal(path);
  const std::string prefix = normal.empty() ? "" : normal + "/";
  // A set, because several files can share a subfolder: "L/A/X" and "L/A/Y" both give "A" for "L",
  // which is listed once.
  std::set<std::string> names;
  auto take = [&](const std::string& name) {
    const std::string other = Normal(name);
    if (other.starts_with(prefix) && other.size() > prefix.size()) {
      const std::string rest = other.substr(prefix.size());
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

Status FakeFileSystem::SyncFolders() {
  const std::lock_guard lock(mutex_);
  std::set<std::string> folders;
  // The waiting folders are taken out before any is synced, so one that fails is not tried again
  // by the next call. The loop still goes through the rest and keeps the first failure.
  folders.swap(unsynced_folders_);
  Status first_failure;
  for (const std::string& folder : folders) {
    if (auto failure = Planned(folder, Op::kSyncFolder);
        failure && first_failure.ok()) {
      first_failure = *failure;
    }
  }
  return first_failure;
}

std::set<std::string> FakeFileSystem::unsynced_folders() const {
  const std::lock_guard lock(mutex_);
  return unsynced_folders_;
}

PathKind FakeFileSystem::KindOf(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // Others and files are looked up by the path as given, only the folder check by its normal form.
  // A folder counts as kOther, not as a kind of its own.
  if (others_.contains(path)) {
    return PathKind::kOther;
  }
  if (files_.contains(path)) {
    return PathKind::kFile;
  }
  return FolderExists(Normal(path)) ? PathKind::kOther : PathKind::kMissing;
}

// Not touched by the failures set for Write, so error output still arrives when standard output
// fails.
Status FakeConsole::WriteError(std::string_view bytes) {
  error_output_.append(bytes);
  log_->Add("stderr " + std::string(bytes));
  return {};
}

Status FakeConsole::Write(std::string_view bytes) {
  ++writes_;
  // Failed writes count too. With fail_from_ at 3 two writes go through and the rest fail; 0 turns
  // this off. A failed write leaves neither output nor a log entry.
  if (failing_ || (fail_from_ > 0 && writes_ >= fail_from_)) {
    Status status;
    status.code = IoStatus::kDeviceError;
    status.path = "standard output";
    return status;
  }
  output_.append(bytes);
  log_->Add("console " + std::string(bytes));
  return {};
}

void FakeConsole::ClearScreen() { log_->Add("clear"); }

void FakeConsole::SetStopNote(std::string_view note) noexcept {
  // Kept in room reserved at the start, as a real console keeps it in a
  // fixed buffer: setting the note never needs memory.
  stop_note_.assign(note.substr(0, kStopNoteRoom));
}

// Kept apart from the note in force, and cut to the same room.
void FakeConsole::StageStopNote(std::string_view note) noexcept {
  staged_stop_note_.assign(note.substr(0, kStopNoteRoom));
}

// Returns at once; a test sees the wait in the count and the log.
void FakeConsole::WaitForKey() {
  ++key_waits_;
  log_->Add("wait-key");
}

std::chrono::year_month_day FakeClock::Today() {
  ++calls_;
  // The date moves on after it is read: with one upcoming date the first call gives today's, and
  // later calls give the upcoming one.
  const std::chrono::year_month_day current = today_;
  if (!upcoming_.empty()) {
    today_ = upcoming_.front();
    upcoming_.pop_front();
  }
  return current;
}

std::chrono::sys_seconds FakeClock::Now() {
  const std::chrono::sys_seconds current = now_;
  // Each call moves the clock by a second, so two readings in a row differ by exactly one.
  now_ += std::chrono::seconds{1};
  return current;
}

}  // namespace dirhead
