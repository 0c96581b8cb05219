// Letting go of replaced files on threads of the file system's own. A
// rename over an old header frees the old file, and a disk that discards
// freed blocks makes the rename wait for it: on an area of thousands of
// small listings that wait was most of the run's own time. Held open
// across the rename (O_PATH: no access to it is needed), the old file is
// freed only when that descriptor is closed, which a thread of the
// releaser's does while the run goes on.
#ifndef DIRHEAD_PLATFORM_POSIX_RELEASER_H_
#define DIRHEAD_PLATFORM_POSIX_RELEASER_H_

#include <pthread.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/posix/descriptor.h"

namespace dirhead::posix {

// Its threads start with the first file it takes, the run's signals held
// back from them; its end waits until every file taken is let go. Safe to
// use from several threads at once.
class Releaser {
 public:
  // The most threads that let go at once: a disk discards the blocks of
  // several files together faster than those of one after the other.
  static constexpr int kMostThreads = 4;

  Releaser() = default;
  ~Releaser();
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  // At most kMostThreads (the default); with none, Take takes nothing.
  // Before the first Take.
  void SetThreads(int threads) noexcept;

  // Whether the file a rename is about to replace is to be held for
  // Take: not without threads, nor for the first 16 asked about (a run of
  // a few headers pays for no thread).
  bool Wanted() noexcept;

  // Takes `*descriptor`, of a replaced file, to close through the
  // system-call table's release_replaced, and leaves `*descriptor` none;
  // false when it cannot, and `*descriptor` stays the caller's. It takes none
  // while the process's descriptor limit is below 1024 or `descriptor` is in
  // its upper half, none while 64 are waiting (the disk is behind: the run
  // waits for it as before), and allocates nothing: a run out of memory fails
  // where it failed before. Where no thread can be started, it takes none from
  // then on.
  bool Take(OwnedDescriptor* descriptor) noexcept;

  // How many files taken have been let go so far: read before a call that
  // may meet a full disk, for MadeRoomFor.
  std::uint64_t Released() const noexcept {
    return released_.load(std::memory_order_acquire);
  }

  // For a failure with `error` of a call made when Released() was
  // `released_before`: when it is a full disk (ENOSPC, EDQUOT), which the
  // files taken may be, returns once every one is let go, true when any
  // was waiting or has been let go since the call began (the room it made
  // may have come too late for the call); false for any other failure.
  bool MadeRoomFor(int error, std::uint64_t released_before) noexcept;

 private:
  static void* Run(void* releaser);
  void Work() noexcept;

  std::mutex mutex_;
  std::condition_variable work_;     // a file taken, or stopping
  std::condition_variable drained_;  // none waiting any more
  struct Waiting {
    OwnedDescriptor descriptor;
    int (*release)(int descriptor) = nullptr;
  };
  std::array<Waiting, 64> waiting_{};
  std::size_t count_ = 0;  // of waiting_ in use
  int releasing_ = 0;      // files being closed
  // Files let go, counted once each is closed; changed under mutex_.
  std::atomic<std::uint64_t> released_ = 0;
  bool stopping_ = false;
  std::atomic<int> threads_wanted_ = kMostThreads;
  int started_ = 0;
  int asked_ = 0;  // of the first ones, freed by their renames
  std::array<pthread_t, kMostThreads> threads_{};
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_RELEASER_H_
