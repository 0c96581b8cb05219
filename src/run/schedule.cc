#include "run/schedule.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "core/directory_paths.h"
#include "header/header_writer.h"
#include "stats/count_file.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

constexpr int kScratchFile = 1;  // listings in their turn and "COUNT"
constexpr int kFirstHeaderFile = 2;
constexpr int kMaxDepth = TextFiles::kMaxFileNumber - kFirstHeaderFile + 1;

struct Totals {
  double file_count = 0;
  double byte_total = 0;
};

// --- Scanning ahead -------------------------------------------------------
//
// A listing is only read, so reading it early gives what reading it in its
// turn gives, unless a file the run writes before that turn is the listing
// under another name. The run writes "COUNT" and the header files, whose
// names differ from every listing's; only a link can make them meet. So a
// listing is scanned ahead only when it is an ordinary file named through
// no link, and only while "COUNT" and every header written before it are
// ordinary files or missing. Its failure is reported in its turn.

class ScanAhead {
 public:
  ScanAhead(FileSystem& file_system, const Configuration& configuration,
            int threads, int window)
      : file_system_(file_system),
        configuration_(configuration),
        window_(window) {
    if (file_system_.KindOf(kCountPath) == PathKind::kOther) {
      return;
    }
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // fewer threads, or none: listings are scanned in turn
      }
    }
  }

  ~ScanAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // Directory j's totals when its listing was scanned ahead; nothing when
  // it must be scanned in its turn. Throws the scan's failure.
  std::optional<Totals> Take(int j) {
    OfferUpTo(j + window_);
    std::unique_lock lock(mutex_);
    const auto found = results_.find(j);
    if (found == results_.end()) {
      return std::nullopt;
    }
    changed_.wait(lock, [&] { return found->second.state != State::kQueued; });
    const Result result = found->second;
    results_.erase(found);
    if (result.failure) {
      throw *result.failure;
    }
    std::optional<Totals> totals;
    if (result.state == State::kScanned) {
      totals = result.totals;
    }
    return totals;
  }

 private:
  enum class State { kQueued, kScanned, kInTurn };
  struct Result {
    State state = State::kQueued;
    Totals totals;
    std::optional<FatalError> failure;  // what the scan ended with
  };

  // Offers listings in order up to `last` while nothing written before
  // them could be one of them.
  void OfferUpTo(int last) {
    const int directory_count = configuration_.settings.directory_count;
    last = std::min(last, directory_count);
    while (offering_ && !threads_.empty() && next_offer_ <= last) {
      const int j = next_offer_;
      if (j > 1 && !WrittenPlainly(j - 1)) {
        offering_ = false;
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        results_.emplace(j, Result());
        queue_.push_back(j);
      }
      changed_.notify_one();
      ++next_offer_;
    }
  }

  // True when directory j's header is an ordinary file or missing.
  bool WrittenPlainly(int j) {
    try {
      const std::string path = HeaderPath(
          configuration_.settings.listing_prefix,
          configuration_.directories.number_texts[static_cast<std::size_t>(j)]);
      return file_system_.KindOf(path) != PathKind::kOther;
    } catch (const FatalError&) {
      return false;  // a path too long: its turn will tell
    }
  }

  void Work() {
    for (;;) {
      int j = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
          return;
        }
        j = queue_.front();
        queue_.pop_front();
      }
      Result result;
      result.state = State::kInTurn;
      try {
        const std::string& prefix = configuration_.settings.listing_prefix;
        const std::string& number_text =
            configuration_.directories
                .number_texts[static_cast<std::size_t>(j)];
        if (file_system_.KindOf(ListingPath(
                prefix, number_text, Site::kListingPath)) == PathKind::kFile) {
          TextFiles files(file_system_);
          ScanListing(files, prefix, number_text, &result.totals.file_count,
                      &result.totals.byte_total);
          result.state = State::kScanned;
        }
      } catch (const FatalError& error) {
        // A listing fails the same whenever it is read.
        result.state = State::kScanned;
        result.failure = error;
      } catch (...) {
        // Out of memory, perhaps for want of what the other threads hold:
        // scanned in its turn.
        result = Result();
        result.state = State::kInTurn;
      }
      {
        const std::lock_guard lock(mutex_);
        results_[j] = result;
      }
      changed_.notify_all();
    }
  }

  FileSystem& file_system_;
  const Configuration& configuration_;
  const int window_;
  int next_offer_ = 1;
  bool offering_ = true;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> queue_;
  std::map<int, Result> results_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// --- Writing ahead ----------------------------------------------------------
//
// Header files are written to their temporaries ahead, several at a time,
// synced together and put in place in directory order, each progress line
// shown just before its header is put in place (or, as in the sequential
// run, right after its file is opened when nothing is pending). A failure
// met ahead is reported only once everything before it is in place. A full
// disk met while other directories are pending may be full for their sake
// (their temporaries hold space the sequential run would have freed), so
// the pending ones are finished first and the step is done again alone, in
// the very state the sequential run would do it in; only that second
// result counts. "COUNT" runs ahead of the headers not yet in place; when
// one of them fails for good, "COUNT" gets that directory's numbers back.

struct Pending {
  int directory = 0;
  int number = 0;  // the file number of its header file while open
  std::string path;
  std::string bytes;
  bool shown = false;  // its progress line is on the console
  double file_count = 0;
  double kilobyte_total = 0;
};

class Pipeline {
 public:
  Pipeline(const Configuration& configuration, HeaderLines* header_lines,
           TextFiles& files, ConsoleText& console, Platform& platform,
           const Schedule& schedule, int* directory_in_turn)
      : configuration_(configuration),
        header_lines_(header_lines),
        files_(files),
        console_(console),
        platform_(platform),
        depth_(std::clamp(schedule.depth, 1, kMaxDepth)),
        turn_(directory_in_turn) {
    // A thread scans no sooner than the run's own would for one directory.
    const int threads = std::min(schedule.scan_threads,
                                 configuration.settings.directory_count - 1);
    if (threads > 0 && schedule.scan_ahead > 0) {
      scan_.emplace(platform.files, configuration, threads,
                    schedule.scan_ahead);
    }
  }

  void Run() {
    try {
      const int directory_count = configuration_.settings.directory_count;
      for (int j = 1; j <= directory_count; ++j) {
        Directory(j);
      }
      Settle();
      files_.SyncFolders();
    } catch (...) {
      if (failing_ != nullptr) {
        RestoreCount(*failing_);
      }
      throw;
    }
  }

 private:
  void Directory(int j) {
    *turn_ = j;
    const auto index = static_cast<std::size_t>(j);
    const Settings& settings = configuration_.settings;
    const DirectoryTable& table = configuration_.directories;

    const Totals totals = Scan(j);
    Pending entry;
    entry.directory = j;
    entry.file_count = totals.file_count;
    entry.kilobyte_total = RoundToKilobytes(totals.byte_total);

    InTurn(
        [&] { WriteCountFile(files_, entry.file_count, entry.kilobyte_total); },
        [&] { files_.Abandon(kScratchFile); });
    count_directory_ = j;
    CountTexts texts;
    // Reading back needs no room on the disk: its failure stands.
    InTurn([&] { texts = ReadCountFile(files_); },
           [&] { files_.Abandon(kScratchFile); });

    const HeaderFields fields = {
        .title_text_1 = settings.title_text_1,
        .title_text_2 = settings.title_text_2,
        .number_text = table.number_texts[index],
        .description = table.descriptions[index],
        .count_text = texts.count_text,
        .kilobyte_text = texts.kilobyte_text,
    };
    // These fail the same way whatever is pending, and only after it.
    try {
      ComposeHeader(header_lines_, fields, platform_.clock);
      entry.path = HeaderPath(settings.listing_prefix, fields.number_text);
    } catch (const FatalError&) {
      Settle();
      throw;
    }
    entry.bytes = HeaderBytes(*header_lines_);
    entry.number = FreeNumber();
    if (pending_.empty()) {
      Begin(entry);
    } else {
      try {
        Begin(entry);
      } catch (const FatalError& error) {
        files_.Abandon(entry.number);
        const bool opened = opened_;
        Settle();
        if (error.message() != Message::kDiskFull) {
          if (opened) {
            Show(entry);  // the sequential run showed it after the open
          }
          throw;
        }
        Begin(entry);
      }
    }
    pending_.push_back(std::move(entry));
    if (static_cast<int>(pending_.size()) >= depth_) {
      Settle();
    }
  }

  Totals Scan(int j) {
    if (scan_) {
      std::optional<Totals> totals;
      try {
        totals = scan_->Take(j);
      } catch (const FatalError&) {
        Settle();  // everything before it comes first
        throw;
      }
      if (totals) {
        return *totals;
      }
    }
    Settle();
    Totals totals;
    ScanListing(
        files_, configuration_.settings.listing_prefix,
        configuration_.directories.number_texts[static_cast<std::size_t>(j)],
        &totals.file_count, &totals.byte_total);
    return totals;
  }

  // Runs `step`; when it fails with directories pending, drops what it
  // left open and finishes them; then a full disk runs it again alone, and
  // any other failure stands. Only steps that write may meet a full disk
  // for the pending ones' sake; one that only reads fails as it is.
  template <typename Step, typename Drop>
  void InTurn(Step step, Drop drop) {
    if (pending_.empty()) {
      step();
      return;
    }
    try {
      step();
    } catch (const FatalError& error) {
      drop();
      Settle();
      if (error.message() != Message::kDiskFull) {
        throw;
      }
      step();
    }
  }

  // Opens the header file and writes it; the progress line goes right
  // after the open when nothing is pending, as in the sequential run.
  void Begin(Pending& entry) {
    opened_ = false;
    files_.OpenForWriting(entry.number, entry.path, Durability::kDurable,
                          Site::kHeaderOpen);
    opened_ = true;
    if (pending_.empty()) {
      Show(entry);
    }
    files_.WriteText(entry.number, entry.bytes, Site::kHeaderWrite);
    // Whole on the disk while it waits, so that the disk holds at least
    // what it would hold in the sequential run: what fits ahead fits there
    // too. The sequential run sends the rest out at the close.
    files_.Flush(entry.number, Site::kHeaderClose);
  }

  int FreeNumber() const {
    for (int number = kFirstHeaderFile;; ++number) {
      if (std::none_of(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return p.number == number; })) {
        return number;
      }
    }
  }

  void Show(Pending& entry) {
    if (!entry.shown) {
      ShowProgress(console_, entry.path);
      entry.shown = true;
    }
  }

  // Puts every pending header in place, in order; a failure leaves the
  // turn at the directory it belongs to.
  void Settle() {
    if (pending_.empty()) {
      return;
    }
    const int turn = *turn_;
    SettlePending();
    *turn_ = turn;
  }

  void SettlePending() {
    if (pending_.size() == 1) {
      // Alone: the sequential run's own close.
      Pending& entry = pending_.front();
      failing_ = &entry;
      *turn_ = entry.directory;
      Show(entry);
      files_.Close(entry.number, Site::kHeaderClose);
      failing_ = nullptr;
      pending_.clear();
      return;
    }
    std::vector<int> numbers;
    for (const Pending& entry : pending_) {
      numbers.push_back(entry.number);
    }
    std::size_t synced = numbers.size();
    std::optional<FatalError> sync_failure;
    try {
      files_.Sync(numbers, &synced, Site::kHeaderClose);
    } catch (const FatalError& error) {
      sync_failure = error;
    }
    // The earlier groups' new names went to the disk with that commit, so
    // syncing their folders now costs no commit of its own.
    files_.SyncFolders();
    std::size_t done = 0;
    for (; done < pending_.size(); ++done) {
      Pending& entry = pending_[done];
      failing_ = &entry;
      *turn_ = entry.directory;
      if (done == synced) {
        if (sync_failure->message() == Message::kDiskFull) {
          break;  // it and those after it go again alone
        }
        Show(entry);
        throw *sync_failure;
      }
      Show(entry);
      try {
        files_.Close(entry.number, Site::kHeaderClose);
      } catch (const FatalError& error) {
        if (error.message() != Message::kDiskFull ||
            done + 1 == pending_.size()) {
          throw;
        }
        break;  // its temporary is gone; it goes again alone
      }
      failing_ = nullptr;
    }
    for (std::size_t i = done; i < pending_.size(); ++i) {
      files_.Abandon(pending_[i].number);
    }
    for (std::size_t i = done; i < pending_.size(); ++i) {
      Alone(pending_[i]);
    }
    failing_ = nullptr;
    pending_.clear();
  }

  // The sequential run's steps for one header file, nothing else pending.
  void Alone(Pending& entry) {
    failing_ = &entry;
    *turn_ = entry.directory;
    files_.OpenForWriting(entry.number, entry.path, Durability::kDurable,
                          Site::kHeaderOpen);
    Show(entry);
    files_.WriteText(entry.number, entry.bytes, Site::kHeaderWrite);
    files_.Close(entry.number, Site::kHeaderClose);
  }

  // The sequential run would have stopped at `entry` with "COUNT" holding
  // its numbers; "COUNT" may have run ahead since. Best effort: the report
  // of the real failure comes first.
  void RestoreCount(const Pending& entry) noexcept {
    if (count_directory_ <= entry.directory) {
      return;
    }
    for (const Pending& other : pending_) {
      files_.Abandon(other.number);
    }
    files_.Abandon(kScratchFile);
    try {
      WriteCountFile(files_, entry.file_count, entry.kilobyte_total);
    } catch (...) {
      files_.Abandon(kScratchFile);
    }
  }

  const Configuration& configuration_;
  HeaderLines* header_lines_;
  TextFiles& files_;
  ConsoleText& console_;
  Platform& platform_;
  const int depth_;
  int* turn_;  // the directory whose step runs
  std::optional<ScanAhead> scan_;
  std::deque<Pending> pending_;
  const Pending* failing_ = nullptr;  // the header being finished for good
  int count_directory_ = 0;           // whose numbers "COUNT" holds
  bool opened_ = false;               // Begin got past the open
};

}  // namespace

Schedule PipelinedSchedule() {
  const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
  const int threads = static_cast<int>(std::clamp(processors - 1, 1U, 4U));
  return {kMaxDepth, threads, kMaxDepth + 2 * threads};
}

void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        ConsoleText& console, Platform& platform,
                        const Schedule& schedule, int* directory_in_turn) {
  Pipeline pipeline(configuration, header_lines, files, console, platform,
                    schedule, directory_in_turn);
  pipeline.Run();
}

}  // namespace dirhead
