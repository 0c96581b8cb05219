#include "run/scan_ahead.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace dirhead {

bool MetAheadOnly(const FatalError& error) {
  return error.status().code == IoStatus::kNoDescriptor ||
         error.message() == Message::kOutOfMemory;
}

ScanAhead::ScanAhead(const Configuration& configuration, TextFiles& files,
                     PathBook& paths, int threads, int window)
    : configuration_(configuration),
      files_(files),
      paths_(paths),
      window_(window) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      break;  // fewer threads, or none: listings are read in turn
    }
  }
}

ScanAhead::~ScanAhead() {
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

std::optional<ListingTotals> ScanAhead::Take(int directory) {
  // Offered in batches: the threads wake once for half a window of
  // listings, not once a directory, which on an area of small listings
  // cost the run's own thread more than the reading itself.
  if (next_offer_ <= directory + window_ / 2) {
    OfferUpTo(directory + window_);
  }
  std::unique_lock lock(mutex_);
  const auto found = results_.find(directory);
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

void ScanAhead::OfferUpTo(int last) {
  last = std::min<int>(last, configuration_.settings.directory_count);
  const int first = next_offer_;
  std::vector<Offer> offers;
  while (offering_ && !threads_.empty() && next_offer_ <= last) {
    const int j = next_offer_;
    if (j > 1 && !WrittenPlainly(j - 1)) {
      offering_ = false;
      break;
    }
    offers.push_back({j, paths_.Of(j)});
    ++next_offer_;
  }
  if (next_offer_ == first) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    for (Offer& offer : offers) {
      results_.emplace(offer.directory, Result());
      queue_.push_back(std::move(offer));
    }
  }
  work_.notify_all();
}

bool ScanAhead::WrittenPlainly(int directory) {
  const KeptPath& header = paths_.Of(directory)->header;
  // A path too long is written never: its turn tells.
  return header.made() &&
         files_.file_system().MayReadBefore("", {&header.Get(), 1});
}

void ScanAhead::Work() {
  for (;;) {
    Offer offer;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        return;
      }
      offer = std::move(queue_.front());
      queue_.pop_front();
    }
    Result result;
    result.state = State::kInTurn;
    try {
      const std::string& listing = offer.paths->listing.Get();
      if (files_.file_system().MayReadBefore(listing, {})) {
        result.totals = ScanListing(files_, listing, &stop_reading_);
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
      results_[offer.directory] = std::move(result);
    }
    done_.notify_one();
  }
}

}  // namespace dirhead
