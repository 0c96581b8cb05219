// An in-memory machine for tests: a disk of named byte strings that fails
// on cue, a console that records what it is given, and a settable clock.
// All three write to one event log, so tests can check the order of steps.
// The disk may be used from several threads at once, as the real one.
#ifndef DIRHEAD_TESTING_FAKE_PLATFORM_H_
#define DIRHEAD_TESTING_FAKE_PLATFORM_H_

#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dirhead {

// The operations the fake counts, in the order a replacement meets them:
// a file being written is synced (when durable), closed and renamed into
// place, and its folder synced by SyncFolders.
enum class Op {
  kOpenForReading,
  kRead,
  kOpenForWriting,
  kWrite,
  kSync,
  kClose,
  kRename,
  kSyncFolder,  // on the folder as the file's path spells it: "A/", ""
  kLock,        // on the path "."
  kEnter,       // the current folder changed
};

// A failure planned ahead: the `occurrence`th operation that matches fails
// with `status`, and with `from_then_on` every later match too. An empty
// `path` matches every path, an unset `op` every operation; each planned
// fault counts its own matches.
struct Fault {
  std::string path{};
  std::optional<Op> op{};
  long occurrence = 1;
  bool from_then_on = false;
  IoStatus status = IoStatus::kDeviceError;
  Refusal refusal = Refusal::kNone;
  std::string owner{};  // of a foreign link
  // The path the failure names where not the one the operation was asked
  // about: which of the run's locks failed, say.
  std::string named{};
};

// The name under which the fake keeps a file being written.
std::string TemporaryOf(const std::string& path);

// The event log, shared by the disk and the console.
struct EventLog {
  void Add(std::string event) {
    const std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

class FakeFileSystem : public FileSystem {
 public:
  explicit FakeFileSystem(EventLog* log) : log_(log) {}
  ~FakeFileSystem() override;
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  void Add(const std::string& path, std::string content);
  // An empty folder; a folder that holds a file exists anyway. In folder
  // queries "\\" and "/" both separate names.
  void AddFolder(const std::string& path);
  // A file whose write permissions are all gone, or a folder that takes no
  // new file: replacing it, or a file in it, is refused.
  void SetReadOnly(const std::string& path);
  // Inspect gives `facts` for `path` from now on, whatever is there; what
  // the opens do is planned apart (Plan).
  void SetFacts(const std::string& path, PathFacts facts);
  bool Exists(const std::string& path) const;
  // Every file, temporaries included.
  std::vector<std::string> Names() const;
  // The file's bytes; a test failure and "" when it does not exist.
  std::string Content(const std::string& path) const;

  void Plan(Fault fault);
  // How often each operation met each path so far.
  std::map<std::pair<std::string, Op>, long> occurrences() const;
  // The disk holds at most `bytes` in all its files, temporaries included:
  // a write that would need more fails with kNoSpace.
  void set_capacity(std::size_t bytes) { capacity_ = bytes; }
  // The most the disk has held so far.
  std::size_t peak_use() const { return peak_use_; }
  // At most `count` files hold a descriptor at once (a replacement gives
  // its up at Finish); an open beyond fails with kNoDescriptor.
  void set_descriptor_limit(int count) { descriptor_limit_ = count; }
  // Reads give at most `chunk` bytes, as from a pipe.
  void set_read_chunk(std::size_t chunk) { read_chunk_ = chunk; }
  // KindOf gives kOther for `path`, as for a link.
  void MarkOther(const std::string& path) { others_.insert(path); }

  long operation_count() const { return operations_; }
  // Files open for reading or being written.
  int open_count() const;
  // Sizes of the blocks the run handed to Append for `path`.
  std::vector<std::size_t> WriteSizes(const std::string& path) const;
  // Capacities the run asked Read for.
  std::vector<std::size_t> read_capacities() const;

  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override;
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override;
  // Counted as the open for writing that Replace would make.
  Status ProbeReplace(const std::string& path) override;
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* scratch) override;
  // Only notes the change: paths stay as they are given.
  Status EnterFolder(const std::string& path) override;
  Status LockWorkingFolder() override;
  void ReleaseLock() noexcept override;
  // What the next LockWorkingFolder would meet of the faults planned for
  // it (Op::kLock on "."), counting nothing.
  Status ProbeLock() override;
  PathKind KindOf(const std::string& path) override;
  // Counts kSyncFolder once for each folder a durable Commit renamed in
  // since the last call, in the order of their paths; each is synced
  // whatever the others meet, and the first planned failure is returned.
  Status SyncFolders() override;
  // The folders durable Commits renamed in that no SyncFolders has synced
  // (nor failed to).
  std::set<std::string> unsynced_folders() const;
  PathFacts Inspect(const std::string& path) override;
  std::vector<std::string> FolderNames(const std::string& path) override;

 private:
  class FakeReader;
  class FakeReplacement;
  class FakeScratch;

  // The refusal Replace would meet for `path`, if any, once planned
  // failures are counted.
  std::optional<Status> WriteRefusal(const std::string& path);

  // Counts the operation and returns the failure planned for it, if any.
  std::optional<Status> Planned(const std::string& path, Op op);
  // What Planned would return for the next such operation, counting
  // nothing.
  std::optional<Status> PlannedNext(const std::string& path, Op op) const;
  bool FolderExists(const std::string& normal) const;
  PathFacts FactsOf(const std::string& path) const;
  void Log(const std::string& event) { log_->Add(event); }

  mutable std::recursive_mutex mutex_;
  EventLog* log_;
  bool locked_ = false;
  int descriptors_ = 0;
  int descriptor_limit_ = std::numeric_limits<int>::max();
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;    // as AddFolder got them, separators "/"
  std::set<std::string> read_only_;  // likewise
  std::map<std::string, PathFacts> facts_;  // likewise
  struct PlannedFault {
    Fault fault;
    long matches = 0;
  };
  std::vector<PlannedFault> faults_;
  std::map<std::pair<std::string, Op>, long> occurrences_;
  std::map<std::string, std::vector<std::size_t>> write_sizes_;
  std::vector<std::size_t> read_capacities_;
  std::set<std::string> others_;
  std::set<std::string> unsynced_folders_;  // as the paths spell them
  std::size_t read_chunk_ = static_cast<std::size_t>(-1);
  std::size_t capacity_ = static_cast<std::size_t>(-1);
  std::size_t peak_use_ = 0;
  long operations_ = 0;
  int open_ = 0;
};

class FakeConsole : public Console {
 public:
  explicit FakeConsole(EventLog* log) : log_(log) {
    stop_note_.reserve(kStopNoteRoom);
    staged_stop_note_.reserve(kStopNoteRoom);
  }

  Status Write(std::string_view bytes) override;
  Status WriteError(std::string_view bytes) override;
  void ClearScreen() override;
  bool IsTerminal() override { return input_terminal_ && output_terminal_; }
  bool OutputIsTerminal() override { return output_terminal_; }
  void WaitForKey() override;
  void SetStopNote(std::string_view note) noexcept override;
  // Kept apart, for tests to see what the run staged before a Commit.
  void StageStopNote(std::string_view note) noexcept override;
  static constexpr std::size_t kStopNoteRoom = 4096;

  // What a signal would say of the run now.
  const std::string& stop_note() const { return stop_note_; }
  // The note staged last, for the header being put in place.
  const std::string& staged_stop_note() const { return staged_stop_note_; }

  // Both the standard input and the standard output.
  void set_terminal(bool terminal) {
    input_terminal_ = terminal;
    output_terminal_ = terminal;
  }
  void set_output_terminal(bool terminal) { output_terminal_ = terminal; }
  // Writes to the standard output fail; the standard error still works.
  void set_failing(bool failing) { failing_ = failing; }
  // The `n`th write (1 for the first) and every later one fail.
  void fail_from(long n) { fail_from_ = n; }
  const std::string& output() const { return output_; }
  const std::string& error_output() const { return error_output_; }
  int key_waits() const { return key_waits_; }

 private:
  EventLog* log_;
  std::string output_;
  std::string error_output_;
  std::string stop_note_;
  std::string staged_stop_note_;
  bool input_terminal_ = false;
  bool output_terminal_ = false;
  bool failing_ = false;
  long writes_ = 0;
  long fail_from_ = 0;
  int key_waits_ = 0;
};

class FakeClock : public Clock {
 public:
  // Every call gives `today` until the next set.
  void set_today(std::chrono::year_month_day today) {
    today_ = today;
    upcoming_.clear();
  }
  // The calls after the current one give these dates in turn, then the
  // last of them.
  void then(std::chrono::year_month_day next) { upcoming_.push_back(next); }
  std::chrono::year_month_day Today() override;
  int calls() const { return calls_; }

  // The next call gives `now`, each one after it a second more.
  void set_now(std::chrono::sys_seconds now) { now_ = now; }
  std::chrono::sys_seconds Now() override;

 private:
  std::chrono::year_month_day today_{
      std::chrono::year{1996}, std::chrono::month{3}, std::chrono::day{5}};
  std::deque<std::chrono::year_month_day> upcoming_;
  int calls_ = 0;
  std::chrono::sys_seconds now_ =
      std::chrono::sys_days{std::chrono::year{1996} / 3 / 5} +
      std::chrono::hours{3};
};

struct FakePlatform {
  FakePlatform() : files(&log), console(&log) {}
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  Platform platform() { return Platform{files, console, clock}; }

  EventLog log;
  std::vector<std::string>& events = log.events;
  FakeFileSystem files;
  FakeConsole console;
  FakeClock clock;
};

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_FAKE_PLATFORM_H_
