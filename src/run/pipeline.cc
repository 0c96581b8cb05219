#include "run/pipeline.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/invariant.h"
#include "run/directory_step.h"
#include "run/scan_ahead.h"
#include "stats/count_file.h"

namespace dirhead {
namespace {

// Failures that the work ahead may have caused itself: a full disk, which
// held the temporaries of headers not yet in place, or what reading ahead
// alone meets. Any other failure is the one the sequential step meets too.
bool CausedByWorkAhead(const FatalError& error) {
  return error.message() == Message::kDiskFull || MetAheadOnly(error);
}

// A directory's failure met while work may be ahead of it, with what was
// known of the directory: it ends the work ahead, and the one rule takes
// it from there.
struct Failure {
  DirectoryWork work;
  FatalError error;
};

struct Pending {
  DirectoryWork work;
  std::optional<TextReplacement> file;
  bool plain = false;  // its header, written, can be no listing
};

class Pipeline {
 public:
  Pipeline(const Configuration& configuration, HeaderLines* header_lines,
           TextFiles& files, Reporter& reporter, Clock& clock, int scan_threads,
           int group_size)
      : configuration_(configuration),
        files_(files),
        reporter_(reporter),
        paths_(configuration),
        step_(configuration, header_lines, files, reporter, clock),
        group_size_(group_size),
        count_plain_(WrittenPlainly(kCountPath)) {
    DIRHEAD_ASSERT(group_size_ >= 1 &&
                   group_size_ + 1 <= kMaxReplacementsAtOnce);
    // A thread reads no sooner than the run's own would for one directory.
    const int threads =
        std::min(scan_threads, configuration.settings.directory_count - 1);
    if (threads > 0 && count_plain_) {
      scan_.emplace(configuration, files, paths_, threads,
                    group_size_ + 2 * threads);
    }
  }

  void Run() {
    const int directory_count = configuration_.settings.directory_count;
    int next = 1;
    for (;;) {
      std::optional<Failure> failure;
      while (!failure && next <= directory_count) {
        failure = Ahead(next);
        next += failure ? 0 : 1;
      }
      if (!failure) {
        failure = SettleBefore(directory_count + 1);
      }
      if (!failure) {
        break;
      }
      next = FallBack(std::move(*failure)) + 1;
    }
  }

 private:
  // True when the file `path`, written, can be no listing.
  bool WrittenPlainly(const std::string& path) {
    return files_.file_system().MayReadBefore("", {&path, 1});
  }

  // Directory j's step with its header left pending; the failure that
  // ends it, its own or an earlier directory's.
  std::optional<Failure> Ahead(int j) {
    // The run asks for no earlier directory's paths again: those that are
    // still pending or dropped hold their own.
    paths_.ForgetBefore(j);
    Pending entry;
    entry.work.directory = j;
    if (const auto known = known_.find(j); known != known_.end()) {
      entry.work = std::move(known->second);
      known_.erase(known);
    } else {
      entry.work.paths = paths_.Of(j);
    }
    try {
      if (!entry.work.totals) {
        if (std::optional<Failure> earlier = ReadTotals(entry.work)) {
          return earlier;
        }
      }
      step_.WriteCount(entry.work);
      entry.work.texts = step_.ReadCount();
      if (entry.work.header_bytes.empty()) {
        step_.Compose(entry.work);
      }
      const std::string& header_path = entry.work.paths->header.Get();
      entry.plain = WrittenPlainly(header_path);
      entry.file.emplace(
          files_.Replace(header_path, Durability::kDurable, Site::kHeaderOpen));
      entry.file->WriteText(entry.work.header_bytes, Site::kHeaderWrite);
      // Whole on the disk while it waits, so that the disk holds at least
      // what it would hold in the sequential run: what fits ahead fits
      // there too. It waits without a descriptor.
      entry.file->Finish(Site::kHeaderClose);
    } catch (const FatalError& error) {
      return Failure{std::move(entry.work), error};
    }
    pending_.push_back(std::move(entry));
    if (static_cast<int>(pending_.size()) >= group_) {
      if (std::optional<Failure> failure = SettleBefore(j + 1)) {
        return failure;
      }
      // The first header goes in place as soon as the sequential run's
      // would. Each group after it is sixteen times the one before: from
      // sixteen headers on, one sync of the whole file system costs less
      // than a sync of each, so a typical area of a hundred pays three
      // syncs in all and a wide one soon shares one among thousands.
      group_ = std::min(group_ * kGroupGrowth, group_size_);
    }
    return std::nullopt;
  }

  // Directory j's totals, read ahead or read now, into `work`. A listing
  // read now comes after every header pending, unless nothing written
  // could be the listing; the failure of one of those ends it. Fails as
  // the listing fails.
  std::optional<Failure> ReadTotals(DirectoryWork& work) {
    if (scan_) {
      if (const std::optional<ListingTotals> totals =
              scan_->Take(work.directory)) {
        work.totals = *totals;
        return std::nullopt;
      }
    }
    if (!MayReadNow(work)) {
      if (std::optional<Failure> failure = SettleBefore(work.directory)) {
        return failure;
      }
    }
    work.totals = step_.Scan(work);
    return std::nullopt;
  }

  bool MayReadNow(const DirectoryWork& work) {
    if (pending_.empty()) {
      return true;
    }
    return count_plain_ &&
           std::all_of(pending_.begin(), pending_.end(),
                       [](const Pending& p) { return p.plain; }) &&
           files_.file_system().MayReadBefore(work.paths->listing.Get(), {});
  }

  // Puts every pending header of a directory before `end` in place, in
  // order: synced together first, then each shown and committed. Returns
  // the failure that stops it.
  std::optional<Failure> SettleBefore(int end) {
    const auto last =
        std::find_if(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.work.directory >= end; });
    std::vector<TextReplacement*> group;
    for (auto entry = pending_.begin(); entry != last; ++entry) {
      group.push_back(&*entry->file);
    }
    std::size_t failed = 0;
    try {
      files_.SyncAll(group, Site::kHeaderClose, &failed);
    } catch (const FatalError& error) {
      return Failure{pending_[failed].work, error};
    }
    while (!pending_.empty() && pending_.front().work.directory < end) {
      Pending& entry = pending_.front();
      try {
        reporter_.Progress(entry.work.Report());
        entry.work.shown = true;
        reporter_.Committing(entry.work.Report());
        entry.file->Commit(Site::kHeaderClose);
      } catch (const FatalError& error) {
        return Failure{entry.work, error};
      }
      reporter_.InPlace(entry.work.Report());
      pending_.pop_front();
    }
    return std::nullopt;
  }

  // The one rule; returns the directory done again, or throws what it
  // failed with.
  int FallBack(Failure failure) {
    while (std::optional<Failure> earlier =
               SettleBefore(failure.work.directory)) {
      failure = std::move(*earlier);
    }
    DirectoryWork& work = failure.work;
    // What was ahead is dropped, but what it found stays true: the
    // listings read and the headers composed (from the lines as the
    // directories before left them) are used again in their turn.
    for (Pending& entry : pending_) {
      if (entry.work.directory > work.directory) {
        entry.work.shown = false;
        known_.emplace(entry.work.directory, std::move(entry.work));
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
        step_.FailAsBefore(work, failure.error);
      }
      step_.Run(work);
    } catch (const FatalError& error) {
      if (!reporter_.Skip(work.Report(), error)) {
        throw;
      }
    }
    return work.directory;
  }

  const Configuration& configuration_;
  TextFiles& files_;
  Reporter& reporter_;
  PathBook paths_;  // before the scan ahead, whose threads use its paths
  DirectoryStep step_;
  const int group_size_;
  int group_ = 1;           // the size of the group being filled
  const bool count_plain_;  // "COUNT", written, can be no listing
  std::optional<ScanAhead> scan_;
  std::deque<Pending> pending_;
  // What was found of the directories dropped after a failure.
  std::map<int, DirectoryWork> known_;
};

}  // namespace

void ProcessPipelined(const Configuration& configuration,
                      HeaderLines* header_lines, TextFiles& files,
                      Reporter& reporter, Clock& clock, int scan_threads,
                      int group_size) {
  Pipeline pipeline(configuration, header_lines, files, reporter, clock,
                    scan_threads, group_size);
  pipeline.Run();
}

}  // namespace dirhead
