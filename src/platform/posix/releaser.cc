#include "platform/posix/releaser.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {
namespace {

constexpr rlim_t kLeastDescriptorLimit = 1024;
constexpr int kFreedByTheirRenames = 16;

}  // namespace

Releaser::~Releaser() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (int i = 0; i < started_; ++i) {
    pthread_join(threads_[static_cast<std::size_t>(i)], nullptr);
  }
}

void Releaser::SetThreads(int threads) noexcept {
  threads_wanted_.store(std::clamp(threads, 0, kMostThreads),
                        std::memory_order_relaxed);
}

bool Releaser::Wanted() noexcept {
  if (threads_wanted_.load(std::memory_order_relaxed) == 0) {
    return false;
  }
  const std::lock_guard lock(mutex_);
  if (asked_ < kFreedByTheirRenames) {
    ++asked_;
    return false;
  }
  return true;
}

bool Releaser::Take(OwnedDescriptor* descriptor) noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY &&
       (limit.rlim_cur < kLeastDescriptorLimit ||
        static_cast<rlim_t>(descriptor->get()) >= limit.rlim_cur / 2))) {
    return false;
  }
  {
    const std::lock_guard lock(mutex_);
    if (count_ == waiting_.size()) {
      return false;
    }
    if (started_ == 0) {
      // Signals are the run's own thread's to take.
      const SignalsHeld held;
      const int wanted = threads_wanted_.load(std::memory_order_relaxed);
      for (int i = 0; i < wanted; ++i) {
        if (pthread_create(&threads_[static_cast<std::size_t>(started_)],
                           nullptr, &Releaser::Run, this) == 0) {
          ++started_;
        }
      }
      if (started_ == 0) {
        SetThreads(0);  // no thread to be had: the renames free the files
        return false;
      }
    }
    // The call is taken here, on the thread that may change the table.
    waiting_[count_++] = {std::move(*descriptor),
                          ActiveSystemCalls().release_replaced};
  }
  work_.notify_one();
  return true;
}

bool Releaser::MadeRoomFor(int error, std::uint64_t released_before) noexcept {
  if (error != ENOSPC && error != EDQUOT) {
    return false;
  }
  std::unique_lock lock(mutex_);
  // A file let go between the failure and this look made its room after
  // the call had looked for it: that is room made too.
  const bool any = count_ > 0 || releasing_ > 0 ||
                   released_.load(std::memory_order_relaxed) != released_before;
  drained_.wait(lock, [&] { return count_ == 0 && releasing_ == 0; });
  return any;
}

void* Releaser::Run(void* releaser) {
  static_cast<Releaser*>(releaser)->Work();
  return nullptr;
}

void Releaser::Work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || count_ > 0; });
    if (count_ == 0) {
      return;  // stopping, with nothing left
    }
    Waiting file = std::move(waiting_[--count_]);
    ++releasing_;
    lock.unlock();
    // The file is let go whatever close says: nobody waits for its bytes.
    (void)file.release(file.descriptor.Release());
    lock.lock();
    --releasing_;
    released_.fetch_add(1, std::memory_order_release);
    if (count_ == 0 && releasing_ == 0) {
      drained_.notify_all();
    }
  }
}

}  // namespace dirhead::posix
