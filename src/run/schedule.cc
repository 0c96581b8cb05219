#include "run/schedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/directory_paths.h"
#include "header/header_writer.h"
#include "stats/count_file.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

// What is known of one directory from a try at it: what the sequential
// step need not do again.
struct Known {
  int directory = 0;
  std::optional<ListingTotals> totals;
  CountTexts texts;
  std::string header_path;
  std::string header_bytes;  // composed; empty until then
  bool shown = false;        // the reporter was told of its progress

  HeaderReport Report() const {
    return {directory,        header_path,
            texts.count_text, texts.kilobyte_text,
            header_bytes,     totals.value_or(ListingTotals())};
  }
};

// A directory's failure met while work may be ahead of it.
struct Failure {
  Known known;
  FatalError error;
};

// Failures that reading a listing ahead may meet where reading it in its
// turn would not: the other threads hold descriptors and memory.
bool MetAheadOnly(const FatalError& error) {
  return error.status().code == IoStatus::kNoDescriptor ||
         error.message() == Message::kOutOfMemory;
}

// Failures that the work ahead may have caused itself: a full disk, which
// held the temporaries of headers not yet in place, or what reading ahead
// alone meets. Any other failure is the one the sequential step meets too.
bool CausedByWorkAhead(const FatalError& error) {
  return error.message() == Message::kDiskFull || MetAheadOnly(error);
}

// Failures met once "COUNT" holds the failing directory's numbers, and
// once its progress line is on the console.
bool AfterCountWritten(Site site) {
  switch (site) {
    case Site::kCountReadOpen:
    case Site::kCountRead:
    case Site::kCountReadClose:
    case Site::kHeaderOverlay:
    case Site::kHeaderPath:
    case Site::kHeaderOpen:
    case Site::kHeaderProgress:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
      return true;
    default:
      return false;
  }
}

bool AfterShown(Site site) {
  return site == Site::kHeaderWrite || site == Site::kHeaderClose;
}

// --- The sequential step ---------------------------------------------------
//
// One directory from start to end: the listing, "COUNT" written and read
// back, the header composed, opened, shown, written and put in place. The
// sequential schedule is this step for each directory in turn; the
// pipelined one falls back to it for a directory whose work ahead failed.

class Step {
 public:
  Step(const Configuration& configuration, HeaderLines* header_lines,
       TextFiles& files, Reporter& reporter, Clock& clock)
      : configuration_(configuration),
        header_lines_(header_lines),
        files_(files),
        reporter_(reporter),
        clock_(clock),
        count_(files) {}

  // Every stage of the step, but what `known` already holds.
  void Run(Known& known) {
    if (!known.totals) {
      known.totals = Scan(known.directory);
    }
    WriteCount(known);
    known.texts = count_.Read();
    if (known.header_bytes.empty()) {
      Compose(known);
    }
    TextReplacement header = files_.Replace(
        known.header_path, Durability::kDurable, Site::kHeaderOpen);
    if (!known.shown) {
      reporter_.Progress(known.Report());
      known.shown = true;
    }
    header.WriteText(known.header_bytes, Site::kHeaderWrite);
    header.Commit(Site::kHeaderClose);
    reporter_.InPlace(known.Report());
  }

  // Ends the step with `failure`, one that the step would meet again,
  // once "COUNT" and the console are where the sequential run has them
  // when it fails there. What a failed step leaves of the header is
  // nothing, so its own stages are not done again.
  [[noreturn]] void FailAsBefore(Known& known, const FatalError& failure) {
    try {
      if (AfterCountWritten(failure.site()) &&
          count_directory_ != known.directory) {
        WriteCount(known);
      }
    } catch (const std::exception&) {
      // "COUNT" keeps what it held, whole: the failure to report comes
      // first.
    }
    if (AfterShown(failure.site()) && !known.shown) {
      reporter_.Progress(known.Report());
    }
    throw failure;
  }

  ListingTotals Scan(int directory) const {
    return ScanListing(files_, configuration_.settings.listing_prefix,
                       NumberText(directory));
  }

  // Passes the directory's totals through "COUNT".
  void WriteCount(const Known& known) {
    count_.Write(known.totals->file_count,
                 RoundToKilobytes(known.totals->byte_total));
    count_directory_ = known.directory;
  }

  CountTexts ReadCount() { return count_.Read(); }

  // Lays the directory's fields into the header lines, which keep what
  // the directories before it left.
  void Compose(Known& known) {
    const Settings& settings = configuration_.settings;
    const std::string number_text = NumberText(known.directory);
    const HeaderFields fields = {
        .title_text_1 = settings.title_text_1,
        .title_text_2 = settings.title_text_2,
        .number_text = number_text,
        .description = configuration_.Description(known.directory),
        .count_text = known.texts.count_text,
        .kilobyte_text = known.texts.kilobyte_text,
    };
    ComposeHeader(header_lines_, fields, clock_);
    known.header_path = HeaderPath(settings.listing_prefix, number_text);
    known.header_bytes = HeaderBytes(*header_lines_);
  }

 private:
  const Configuration& configuration_;
  HeaderLines* header_lines_;
  TextFiles& files_;
  Reporter& reporter_;
  Clock& clock_;
  CountFile count_;
  int count_directory_ = 0;  // whose numbers "COUNT" holds
};

// --- Reading ahead -----------------------------------------------------------
//
// A listing is only read, so reading it early gives what reading it in its
// turn gives, unless a file the run writes before that turn is the listing
// under another name. The run writes "COUNT" and the header files, whose
// names differ from every listing's; only a link can make them meet. So a
// listing is read ahead only when it is an ordinary file named through no
// link, and only while "COUNT" and every header written before it are
// ordinary files or missing. Its failure is reported in its turn.

class ScanAhead {
 public:
  ScanAhead(const Configuration& configuration, TextFiles& files, int threads,
            int window)
      : configuration_(configuration), files_(files), window_(window) {
    if (files_.file_system().KindOf(kCountPath) == PathKind::kOther) {
      return;
    }
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // fewer threads, or none: listings are read in turn
      }
    }
  }

  ~ScanAhead() {
    // A listing being read stops within one block: a run that ends, in
    // failure or not, waits for no listing it no longer needs.
    stop_reading_.store(true, std::memory_order_relaxed);
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // Directory j's totals when its listing was read ahead; nothing when it
  // must be read in its turn. Throws what reading it ended with.
  std::optional<ListingTotals> Take(int j) {
    // Offered in batches: the threads wake once for half a window of
    // listings, not once a directory, which on an area of small listings
    // cost the run's own thread more than the reading itself.
    if (next_offer_ <= j + window_ / 2) {
      OfferUpTo(j + window_);
    }
    std::unique_lock lock(mutex_);
    const auto found = results_.find(j);
    if (found == results_.end()) {
      return std::nullopt;
    }
    done_.wait(lock, [&] { return found->second.state != State::kQueued; });
    const Result result = std::move(found->second);
    results_.erase(found);
    if (result.failure) {
      throw *result.failure;
    }
    if (result.state == State::kInTurn) {
      return std::nullopt;
    }
    return result.totals;
  }

 private:
  enum class State { kQueued, kRead, kInTurn };
  struct Result {
    State state = State::kQueued;
    ListingTotals totals;
    std::optional<FatalError> failure;
  };

  // Offers listings in order up to `last` while nothing written before
  // them could be one of them.
  void OfferUpTo(int last) {
    last = std::min<int>(last, configuration_.settings.directory_count);
    const int first = next_offer_;
    while (offering_ && !threads_.empty() && next_offer_ <= last) {
      const int j = next_offer_;
      if (j > 1 && !WrittenPlainly(j - 1)) {
        offering_ = false;
        break;
      }
      ++next_offer_;
    }
    if (next_offer_ == first) {
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      for (int j = first; j < next_offer_; ++j) {
        results_.emplace(j, Result());
        queue_.push_back(j);
      }
    }
    work_.notify_all();
  }

  // True when directory j's header is an ordinary file or missing.
  bool WrittenPlainly(int j) {
    try {
      return files_.file_system().KindOf(HeaderPath(
                 configuration_.settings.listing_prefix, NumberText(j))) !=
             PathKind::kOther;
    } catch (const FatalError&) {
      return false;  // a path too long: its turn will tell
    }
  }

  void Work() {
    for (;;) {
      int j = 0;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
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
        const std::string number_text = NumberText(j);
        if (files_.file_system().KindOf(ListingPath(
                prefix, number_text, Site::kListingPath)) == PathKind::kFile) {
          result.totals =
              ScanListing(files_, prefix, number_text, &stop_reading_);
          result.state = State::kRead;
        }
      } catch (const FatalError& error) {
        // A listing fails the same whenever it is read, but for what
        // reading ahead alone may meet: no descriptor or no memory left
        // for want of what the other threads hold.
        result.state = State::kRead;
        result.failure = error;
        if (MetAheadOnly(error)) {
          result = Result();
          result.state = State::kInTurn;
        }
      } catch (const ReadStopped&) {
        return;  // the run needs no more
      } catch (...) {
        // Out of memory, perhaps for want of what the other threads hold:
        // read in its turn.
        result = Result();
        result.state = State::kInTurn;
      }
      {
        const std::lock_guard lock(mutex_);
        results_[j] = std::move(result);
      }
      done_.notify_one();
    }
  }

  const Configuration& configuration_;
  TextFiles& files_;
  const int window_;
  int next_offer_ = 1;
  bool offering_ = true;

  std::mutex mutex_;
  std::condition_variable work_;  // a listing queued, or stopping
  std::condition_variable done_;  // a listing read
  std::deque<int> queue_;
  std::map<int, Result> results_;
  bool stopping_ = false;
  std::atomic<bool> stop_reading_ = false;
  std::vector<std::thread> threads_;
};

// --- The pipelined schedule --------------------------------------------------
//
// Header files are written to their temporaries ahead, a group at a time,
// synced together and put in place in directory order, each progress line
// shown just before its header is put in place. "COUNT" runs ahead of the
// headers not yet in place.
//
// One rule for every failure while work is ahead: everything before the
// failing directory is put in place, what was ahead is dropped, and the
// failing directory is done again by the sequential step, whose outcome is
// the outcome. A failure the work ahead may have caused (a full disk) is
// tried again; any other the sequential step would meet too, so the step
// only brings "COUNT" and the console to where it leaves them and fails
// the same way, without trying the failed operation a second time.

struct Pending {
  Known known;
  std::optional<TextReplacement> file;
  bool plain = false;  // its header is an ordinary file or missing
};

class Pipeline {
 public:
  Pipeline(const Configuration& configuration, HeaderLines* header_lines,
           TextFiles& files, Reporter& reporter, Clock& clock,
           const Schedule& schedule)
      : configuration_(configuration),
        files_(files),
        reporter_(reporter),
        step_(configuration, header_lines, files, reporter, clock),
        group_size_(std::clamp(schedule.group_size, 1, kMaxGroupSize)),
        count_plain_(files.file_system().KindOf(kCountPath) !=
                     PathKind::kOther) {
    // A thread reads no sooner than the run's own would for one directory.
    const int threads = std::min(schedule.scan_threads,
                                 configuration.settings.directory_count - 1);
    if (threads > 0) {
      scan_.emplace(configuration, files, threads, group_size_ + 2 * threads);
    }
  }

  void Run() {
    const int directory_count = configuration_.settings.directory_count;
    int next = 1;
    for (;;) {
      try {
        for (; next <= directory_count; ++next) {
          Ahead(next);
        }
        SettleBefore(directory_count + 1);
        break;
      } catch (const Failure& failure) {
        next = FallBack(failure) + 1;
      }
    }
    files_.file_system().SyncFolders();
  }

 private:
  // Directory j's step with its header left pending.
  void Ahead(int j) {
    Pending entry;
    entry.known.directory = j;
    if (const auto known = known_.find(j); known != known_.end()) {
      entry.known = std::move(known->second);
      known_.erase(known);
    }
    try {
      if (!entry.known.totals) {
        entry.known.totals = Totals(j);
      }
      step_.WriteCount(entry.known);
      entry.known.texts = step_.ReadCount();
      if (entry.known.header_bytes.empty()) {
        step_.Compose(entry.known);
      }
      entry.plain = files_.file_system().KindOf(entry.known.header_path) !=
                    PathKind::kOther;
      entry.file.emplace(files_.Replace(
          entry.known.header_path, Durability::kDurable, Site::kHeaderOpen));
      entry.file->WriteText(entry.known.header_bytes, Site::kHeaderWrite);
      // Whole on the disk while it waits, so that the disk holds at least
      // what it would hold in the sequential run: what fits ahead fits
      // there too. It waits without a descriptor.
      entry.file->Finish(Site::kHeaderClose);
    } catch (const FatalError& error) {
      throw Failure{std::move(entry.known), error};
    }
    pending_.push_back(std::move(entry));
    if (static_cast<int>(pending_.size()) >= group_) {
      SettleBefore(j + 1);
      // The first header goes in place as soon as the sequential run's
      // would. Each group after it is sixteen times the one before: from
      // sixteen headers on, one sync of the whole file system costs less
      // than a sync of each, so a typical area of a hundred pays three
      // syncs in all and a wide one soon shares one among thousands.
      group_ = std::min(group_ * kGroupGrowth, group_size_);
    }
  }

  // Directory j's totals: read ahead, or read now. A listing read now
  // comes after every header pending, unless nothing written could be the
  // listing.
  ListingTotals Totals(int j) {
    if (scan_) {
      if (const std::optional<ListingTotals> totals = scan_->Take(j)) {
        return *totals;
      }
    }
    if (!MayReadNow(j)) {
      SettleBefore(j);
    }
    return step_.Scan(j);
  }

  bool MayReadNow(int j) {
    if (pending_.empty()) {
      return true;
    }
    return count_plain_ &&
           std::all_of(pending_.begin(), pending_.end(),
                       [](const Pending& p) { return p.plain; }) &&
           files_.file_system().KindOf(ListingPath(
               configuration_.settings.listing_prefix, NumberText(j),
               Site::kListingPath)) == PathKind::kFile;
  }

  // Puts every pending header of a directory before `end` in place, in
  // order: synced together first, then each shown and committed.
  void SettleBefore(int end) {
    const auto last = std::find_if(
        pending_.begin(), pending_.end(),
        [&](const Pending& p) { return p.known.directory >= end; });
    std::vector<TextReplacement*> group;
    for (auto entry = pending_.begin(); entry != last; ++entry) {
      group.push_back(&*entry->file);
    }
    std::size_t failed = 0;
    try {
      files_.SyncAll(group, Site::kHeaderClose, &failed);
    } catch (const FatalError& error) {
      throw Failure{pending_[failed].known, error};
    }
    // The earlier groups' new names went to the disk with that commit, so
    // syncing their folders now costs no commit of its own.
    files_.file_system().SyncFolders();
    while (!pending_.empty() && pending_.front().known.directory < end) {
      Pending& entry = pending_.front();
      try {
        reporter_.Progress(entry.known.Report());
        entry.known.shown = true;
        entry.file->Commit(Site::kHeaderClose);
      } catch (const FatalError& error) {
        throw Failure{entry.known, error};
      }
      reporter_.InPlace(entry.known.Report());
      pending_.pop_front();
    }
  }

  // The one rule; returns the directory done again, or throws what it
  // failed with.
  int FallBack(Failure failure) {
    for (;;) {
      try {
        SettleBefore(failure.known.directory);
        break;
      } catch (const Failure& earlier) {
        failure = earlier;
      }
    }
    // What was ahead is dropped, but what it found stays true: the
    // listings read and the headers composed (from the lines as the
    // directories before left them) are used again in their turn.
    for (Pending& entry : pending_) {
      if (entry.known.directory > failure.known.directory) {
        entry.known.shown = false;
        known_.emplace(entry.known.directory, std::move(entry.known));
      }
    }
    pending_.clear();
    if (failure.error.status().code == IoStatus::kNoDescriptor) {
      // The threads that read ahead hold descriptors the run's own steps
      // need: the rest of the run reads each listing in its turn.
      scan_.reset();
    }
    try {
      if (!CausedByWorkAhead(failure.error)) {
        step_.FailAsBefore(failure.known, failure.error);
      }
      step_.Run(failure.known);
    } catch (const FatalError& error) {
      if (!reporter_.Skip(failure.known.directory, error)) {
        throw;
      }
    }
    return failure.known.directory;
  }

  const Configuration& configuration_;
  TextFiles& files_;
  Reporter& reporter_;
  Step step_;
  const int group_size_;
  int group_ = 1;           // the size of the group being filled
  const bool count_plain_;  // "COUNT" is an ordinary file or missing
  std::optional<ScanAhead> scan_;
  std::deque<Pending> pending_;
  std::map<int, Known> known_;  // of directories dropped after a failure
};

}  // namespace

bool IsDirectoryFailure(const FatalError& error) {
  if (error.message() == Message::kOutOfMemory) {
    return false;
  }
  switch (error.site()) {
    case Site::kListingPath:
    case Site::kListingOpen:
    case Site::kListingRead:
    case Site::kListingSize:
    case Site::kListingClose:
    case Site::kHeaderPath:
    case Site::kHeaderOpen:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
      return true;
    default:
      return false;
  }
}

Schedule PipelinedSchedule(int processors) {
  // The run's own thread writes; the others read ahead, and more than four
  // only wait on each other. On one processor none starts: reading in turn
  // costs less than switching.
  const int threads = std::clamp(processors - 1, 0, 4);
  return {
      .pipelined = true, .scan_threads = threads, .group_size = kMaxGroupSize};
}

void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        Reporter& reporter, Clock& clock,
                        const Schedule& schedule) {
  if (!schedule.pipelined) {
    Step step(configuration, header_lines, files, reporter, clock);
    for (int j = 1; j <= configuration.settings.directory_count; ++j) {
      Known known;
      known.directory = j;
      try {
        step.Run(known);
      } catch (const FatalError& error) {
        if (!reporter.Skip(j, error)) {
          throw;
        }
      }
    }
    return;
  }
  Pipeline pipeline(configuration, header_lines, files, reporter, clock,
                    schedule);
  pipeline.Run();
}

}  // namespace dirhead
