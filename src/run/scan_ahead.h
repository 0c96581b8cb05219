// Listings read ahead, on threads of their own, while the run's own thread
// writes the headers of earlier directories.
//
// A listing is only read, so reading it early gives what reading it in its
// turn gives, unless a file the run writes before that turn is the listing
// under another name: "COUNT", or a header written before it. Whether one
// can be is the file system's to say (FileSystem::MayReadBefore): a
// listing is read ahead only where it says so for the listing, and only
// while it says so for every header written before it. Its failure is
// reported in its turn.
#ifndef DIRHEAD_RUN_SCAN_AHEAD_H_
#define DIRHEAD_RUN_SCAN_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/directory_paths.h"
#include "core/fatal_error.h"
#include "core/text_files.h"
#include "run/configuration.h"
#include "run/directory_step.h"
#include "stats/listing_scan.h"

namespace dirhead {

// Failures that reading a listing ahead may meet where reading it in its
// turn would not: the other threads hold descriptors and memory.
bool MetAheadOnly(const FatalError& error);

class ScanAhead {
 public:
  // Starts up to `threads` threads (fewer where no more can start), which
  // read listings at most `window` directories ahead of the one the run
  // takes. For a run whose "COUNT" may be written before listings are
  // read (MayReadBefore). `paths` gives each directory's paths.
  ScanAhead(const Configuration& configuration, TextFiles& files,
            PathBook& paths, int threads, int window);

  // A listing being read stops within one block: a run that ends, in
  // failure or not, waits for no listing it no longer needs.
  ~ScanAhead();

  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // Directory j's totals when its listing was read ahead; nothing when it
  // must be read in its turn. Throws what reading it ended with. Called by
  // the run's own thread, for directories in order.
  std::optional<ListingTotals> Take(int directory);

 private:
  enum class State { kQueued, kRead, kInTurn };
  struct Result {
    State state = State::kQueued;
    ListingTotals totals;
    std::optional<FatalError> failure;
  };
  struct Offer {
    int directory = 0;
    std::shared_ptr<const DirectoryPaths> paths;
  };

  // Offers listings in order up to `last` while nothing written before
  // them could be one of them.
  void OfferUpTo(int last);

  // True when directory j's header, written, can be no listing.
  bool WrittenPlainly(int directory);

  void Work();

  const Configuration& configuration_;
  TextFiles& files_;
  PathBook& paths_;
  const int window_;
  int next_offer_ = 1;
  bool offering_ = true;

  std::mutex mutex_;
  std::condition_variable work_;  // a listing queued, or stopping
  std::condition_variable done_;  // a listing read
  std::deque<Offer> queue_;
  std::map<int, Result> results_;
  bool stopping_ = false;
  std::atomic<bool> stop_reading_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_SCAN_AHEAD_H_
