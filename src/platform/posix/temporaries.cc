#include "platform/posix/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/system_calls.h"
#include "platform/temporary_name.h"

namespace dirhead::posix {
namespace {

// The start time of process `pid`: field 22 of /proc/<pid>/stat, or
// nothing when it cannot be read.
std::optional<unsigned long long> StartTimeOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  OwnedDescriptor descriptor(open(path, O_RDONLY | O_CLOEXEC));
  if (!descriptor.valid()) {
    return std::nullopt;
  }
  std::array<char, 1024> text{};
  const ssize_t got = Retried(
      [&] { return read(descriptor.get(), text.data(), text.size() - 1); });
  descriptor.Reset();
  if (got <= 0) {
    return std::nullopt;
  }
  // The command name, field 2, may hold blanks and parentheses: the fields
  // are counted from the last ")".
  const std::string_view stat(text.data(), static_cast<std::size_t>(got));
  const std::size_t end = stat.rfind(')');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t at = end + 1;
  for (int field = 3; field <= 22; ++field) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    const std::size_t next = std::min(stat.find(' ', at), stat.size());
    if (field == 22) {
      unsigned long long value = 0;
      const auto [last, error] =
          std::from_chars(stat.data() + at, stat.data() + next, value);
      if (error != std::errc() || last != stat.data() + next) {
        return std::nullopt;
      }
      return value;
    }
    at = next;
  }
  return std::nullopt;
}

// Known once, and again in a process forked since, which is a writer of
// its own: the fork forgets it.
std::atomic<bool> g_writer_known{false};

// This process, as its temporaries name it.
TemporaryWriter ThisWriter() {
  static std::mutex mutex;
  static TemporaryWriter known;
  static const bool kForgottenAtFork = [] {
    return pthread_atfork(nullptr, nullptr,
                          [] { g_writer_known.store(false); }) == 0;
  }();
  const std::lock_guard lock(mutex);
  if (!kForgottenAtFork || !g_writer_known.load()) {
    const pid_t pid = getpid();
    known.process = static_cast<unsigned long long>(pid);
    known.start = StartTimeOf(pid).value_or(0);
    g_writer_known.store(true);
  }
  return known;
}

// The writer of a temporary of this system's: its pid a number a pid_t
// may be compared with.
std::optional<TemporaryWriter> WriterOf(std::string_view name) {
  const std::optional<TemporaryWriter> writer = TemporaryWriterOf(name);
  if (!writer || writer->process > static_cast<unsigned long long>(
                                       std::numeric_limits<long long>::max())) {
    return std::nullopt;
  }
  return writer;
}

// Whether the process that wrote a temporary may still be writing it: its
// pid is in use by a process that started when it did (or, without /proc
// to tell, its pid is in use at all).
bool IsAlive(const TemporaryWriter& writer) {
  const TemporaryWriter self = ThisWriter();
  if (writer.process == self.process) {
    return writer.start == self.start;
  }
  if (writer.process >
      static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  const auto pid = static_cast<pid_t>(writer.process);
  if (kill(pid, 0) != 0 && errno != EPERM) {
    return false;
  }
  const std::optional<unsigned long long> start = StartTimeOf(pid);
  return start ? *start == writer.start : true;
}

// Calls `visit` with each name in the folder that `listing` (a descriptor
// of the folder's own) holds, "." and ".." among them; a listing that
// cannot be read ends early.
template <typename Visit>
void ForEachName(OwnedDescriptor listing, const Visit& visit) {
#ifdef __linux__
  // Straight from the kernel: a DIR stream would look at the descriptor
  // three times more before its first read.
  std::array<char, 32768> entries;
  for (;;) {
    const ssize_t got =
        getdents64(listing.get(), entries.data(), entries.size());
    if (got <= 0) {
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      unsigned short length = 0;
      std::memcpy(&length, entries.data() + at + offsetof(dirent64, d_reclen),
                  sizeof length);
      visit(entries.data() + at + offsetof(dirent64, d_name));
      at += length;
    }
  }
#else
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(fdopendir(listing.get()),
                                                   closedir);
  if (folder == nullptr) {
    return;
  }
  listing.Release();  // the stream closes it
  while (const dirent* entry = readdir(folder.get())) {
    visit(entry->d_name);
  }
#endif
}

// Removes from `folder` (a descriptor) the temporaries that a run killed
// outright left.
void RemoveDeadTemporaries(int folder) {
  OwnedDescriptor listing(Retried([&] {
    return ActiveSystemCalls().openat(folder, ".",
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!listing.valid()) {
    return;
  }
  std::vector<std::string> dead;
  ForEachName(std::move(listing), [&](const char* name) {
    const std::optional<TemporaryWriter> writer = WriterOf(name);
    struct stat status {};
    if (writer && !IsAlive(*writer) &&
        fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
      dead.emplace_back(name);
    }
  });
  for (const std::string& name : dead) {
    // One another run removed first is gone all the same.
    (void)unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

std::string TemporaryPattern(const std::string& target, long name_max) {
  const std::string folder = FolderOf(target);
  const auto path_room = [&](const std::string& suffix) {
    return static_cast<long>(kMaxPath) - 1 - static_cast<long>(folder.size()) -
           1 - static_cast<long>(suffix.size());
  };
  std::string suffix = TemporarySuffix(ThisWriter());
  if (path_room(suffix) < 0) {
    suffix = kAnonymousTemporarySuffix;
  }
  const long fixed_length = 1 + static_cast<long>(suffix.size());
  const auto room = static_cast<std::size_t>(
      std::max<long>(0, std::min(name_max - fixed_length, path_room(suffix))));
  return folder + "." + NameOf(target).substr(0, room) + suffix;
}

long TemporaryFolders::FirstInFolder(int folder, std::pair<dev_t, ino_t> key) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto known = name_max_.find(key); known != name_max_.end()) {
      return known->second;
    }
  }
  long name_max = fpathconf(folder, _PC_NAME_MAX);
  if (name_max <= 0) {
    name_max = NAME_MAX;
  }
  RemoveDeadTemporaries(folder);
  const std::lock_guard lock(mutex_);
  name_max_.emplace(key, name_max);
  return name_max;
}

}  // namespace dirhead::posix
