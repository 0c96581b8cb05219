/*
 * Holds, opens, waits on and writes to raw descriptors, with failures told as errno values.
 * OpenUnblocked hands back a non-blocking descriptor and its mode, from which MakeBlocking can
 * undo the flag; WriteAll copes with either state by waiting in AwaitReady.
 */
#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/posix/system_calls.h"

namespace dirhead::posix {

OwnedDescriptor::OwnedDescriptor(OwnedDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      owned_(std::exchange(other.owned_, true)) {}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    // Read first and stored last, because Reset marks what it is given as owned; a borrowed
    // descriptor would otherwise end up being closed.
    const bool owned = std::exchange(other.owned_, true);
    Reset(std::exchange(other.descriptor_, -1));
    owned_ = owned;
  }
  return *this;
}

OwnedDescriptor OwnedDescriptor::Borrowed(int descriptor) {
  OwnedDescriptor borrowed(descriptor);
  borrowed.owned_ = false;
  return borrowed;
}

void OwnedDescriptor::Reset(int descriptor) noexcept {
  if (descriptor_ >= 0 && owned_) {
    close(descriptor_);
  }
  descriptor_ = descriptor;
  owned_ = true;
}

int OwnedDescriptor::Release() noexcept {
  owned_ = true;
  return std::exchange(descriptor_, -1);
}

// Waits without limit. An error or hang-up also counts as ready, so the caller's next call meets
// it.
bool AwaitReady(int descriptor, short events) {
  pollfd ready = {descriptor, events, 0};
  return Retried([&] { return poll(&ready, 1, -1); }) > 0;
}

// Returns 0 or an errno. `*done` counts what was taken even on failure: of 10 bytes, 4 written and
// then a full disk give 4 and ENOSPC.
int WriteAll(int descriptor, std::string_view bytes, std::size_t* done) {
  if (done != nullptr) {
    *done = 0;
  }
  while (!bytes.empty()) {
    const ssize_t written =
        ActiveSystemCalls().write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      if (done != nullptr) {
        *done += static_cast<std::size_t>(written);
      }
      continue;
    }
    // Nothing taken and no error: reported as a full disk, since trying again could loop forever.
    if (written == 0) {
      return ENOSPC;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    // The write's own error is returned when the wait fails, not poll's.
    if ((error != EAGAIN && error != EWOULDBLOCK) ||
        !AwaitReady(descriptor, POLLOUT)) {
      return error;
    }
  }
  return 0;
}

void MakeBlocking(int descriptor, mode_t mode) {
  if (S_ISREG(mode)) {
    return;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    // Left non-blocking, the descriptor is still waited for.
    (void)fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// EINTR counts as closed: Linux has freed the number by then, and a second close could hit another
// thread's new file.
int CloseDescriptor(int descriptor) {
  if (close(descriptor) != 0 && errno != EINTR) {
    return errno;
  }
  return 0;
}

OwnedDescriptor OpenUnblocked(int folder, const std::string& name, int flags,
                              mode_t* mode) {
  *mode = 0;
  OwnedDescriptor descriptor(Retried([&] {
    return ActiveSystemCalls().openat(
        folder, name.c_str(),
        flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  }));
  struct stat status {};
  if (!descriptor.valid()) {
    const int error = errno;
    // ENXIO can also mean a FIFO without a reader, so the name is looked at again and `*mode` is
    // set only for a socket.
    if (error == ENXIO &&
        fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(status.st_mode)) {
      *mode = status.st_mode;
    }
    errno = error;
    return descriptor;
  }
  if (fstat(descriptor.get(), &status) != 0) {
    // Saved because the close inside Reset may change errno.
    const int error = errno;
    descriptor.Reset();
    errno = error;
    return descriptor;
  }
  *mode = status.st_mode;
  return descriptor;
}

// Fills the closed ones among 0 to 2, so that no file opened later lands there and receives the
// run's messages.
void OpenStandardDescriptors() {
  // One look at all three: a closed descriptor answers POLLNVAL, and a
  // timeout of 0 waits for nothing. Should poll itself fail, each is
  // looked at on its own.
  std::array<pollfd, 3> standard = {
      {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
  const bool polled = poll(standard.data(), standard.size(), 0) >= 0;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    const bool closed =
        polled ? (standard[static_cast<std::size_t>(descriptor)].revents &
                  POLLNVAL) != 0
               : fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
    if (!closed) {
      continue;
    }
    // The lower ones are open, so the lowest free descriptor is this one.
    if (open("/dev/null", O_RDONLY) != descriptor) {
      _exit(1);
    }
  }
}

}  // namespace dirhead::posix
