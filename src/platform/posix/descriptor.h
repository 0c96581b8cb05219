// File descriptors: the object that owns one, and the calls on one that
// a signal may interrupt or a non-blocking descriptor may keep waiting.
#ifndef DIRHEAD_PLATFORM_POSIX_DESCRIPTOR_H_
#define DIRHEAD_PLATFORM_POSIX_DESCRIPTOR_H_

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace dirhead::posix {

// A descriptor owned, closed when it goes (or borrowed from an owner that
// keeps it open for longer, never closed here). Moving hands the
// descriptor and its ownership on.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  // Owns `descriptor` (-1: none).
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() { Reset(); }
  OwnedDescriptor(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  // One that another keeps open for longer: never closed here.
  static OwnedDescriptor Borrowed(int descriptor);

  // The descriptor, -1 for none.
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  // Whether it is closed here, not borrowed.
  bool owned() const { return owned_; }
  // Closes what it owns (a failed close is not reported: see
  // CloseDescriptor) and owns `descriptor` instead.
  void Reset(int descriptor = -1) noexcept;
  // Gives the descriptor up without closing it; -1 for none.
  int Release() noexcept;

 private:
  int descriptor_ = -1;
  bool owned_ = true;
};

// Repeats a call that a signal interrupted before it did anything.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

// Waits until a descriptor that was set non-blocking (an inherited
// standard output, say) is ready for `events`; false when polling fails.
bool AwaitReady(int descriptor, short events);

// Writes all of `bytes` through the system-call table, waiting out a
// non-blocking descriptor that is full and repeating interrupted writes:
// 0, or the errno of the failure; a write that takes nothing gives ENOSPC.
// `*done`, when given, counts the bytes written, also on a failure.
int WriteAll(int descriptor, std::string_view bytes,
             std::size_t* done = nullptr);

// Clears O_NONBLOCK, which the open set only so that it could not hang,
// from a descriptor of anything but a regular file (of `mode`), which is
// never waited for and is left as it is. Never fails: a descriptor left
// non-blocking is waited for by the reads and writes.
void MakeBlocking(int descriptor, mode_t mode);

// Closes `descriptor`, which is closed whatever close() says: 0, or the
// errno of a failure worth reporting for a file whose bytes depend on it
// (EINTR leaves it closed on Linux, and says nothing of the bytes).
int CloseDescriptor(int descriptor);

// Opens `name` in `folder` with `flags`, never through a link and without
// waiting for a pipe's other end, and gives the kind of what it opened in
// `*mode`, so that the caller judges the file it has, not one that was
// there a moment before: a FIFO or a socket would hang the run or never
// end, and a block device must never be written. None, with errno, on
// failure; a socket, which open refuses as it refuses a device without its
// hardware, still gives its kind.
OwnedDescriptor OpenUnblocked(int folder, const std::string& name, int flags,
                              mode_t* mode);

// Gives a closed descriptor 0, 1 or 2 /dev/null, opened for reading only,
// so that no file opened later takes its place and writing to a closed
// output still fails; the process keeps it, as any standard descriptor.
// Ends the process with status 1 where even that
// fails: there is nowhere safe to write anything, not even a report.
void OpenStandardDescriptors();

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_DESCRIPTOR_H_
