#include "platform/posix/file_system.h"
#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dirhead {
namespace {

// --- System calls --------------------------------------------------------

int OpenPath(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

int OpenInFolder(int folder, const char* name, int flags, mode_t mode) {
  return openat(folder, name, flags, mode);
}

// mkostemp relative to a folder: the "XXXXXX" at the end of `name` made
// into letters and digits until a new file of that name can be created.
int MakeTemporary(int folder, char* name, int flags, mode_t mode) {
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::size_t length = std::strlen(name);
  if (length < 6) {
    errno = EINVAL;
    return -1;
  }
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The name before the letters carries the writer's pid and start, which
  // tells two processes apart as well as asking for the pid would.
  std::uint64_t state =
      static_cast<std::uint64_t>(now.tv_nsec) ^
      (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
      std::hash<std::string_view>()(std::string_view(name, length - 6)) ^
      counter.fetch_add(0x9E3779B97F4A7C15ULL);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // splitmix64: spread over every letter.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31;
    for (std::size_t i = length - 6; i < length; ++i) {
      name[i] = kLetters[mixed % kLetters.size()];
      mixed /= kLetters.size();
    }
    const int descriptor = openat(
        folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | flags, mode);
    if (descriptor >= 0 || errno != EEXIST) {
      return descriptor;
    }
  }
  errno = EEXIST;
  return -1;
}

int StartWrites(int descriptor) {
#ifdef SYNC_FILE_RANGE_WRITE
  return sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)descriptor;
  return 0;
#endif
}

int SetAttribute(int descriptor, const char* name, const void* value,
                 std::size_t size, int flags) {
#ifdef __linux__
  return fsetxattr(descriptor, name, value, size, flags);
#else
  (void)descriptor;
  (void)name;
  (void)value;
  (void)size;
  (void)flags;
  errno = ENOTSUP;
  return -1;
#endif
}

#ifdef __linux__
// Before Linux 5.8 syncfs reports no write error of the files it syncs, so
// a failed write would pass unseen: there each file is synced on its own.
bool SyncfsReportsErrors() {
  static const bool kReports = [] {
    utsname system{};
    if (uname(&system) != 0) {
      return false;
    }
    const std::string_view release = system.release;
    int major = 0;
    int minor = 0;
    const auto [after_major, major_error] =
        std::from_chars(release.data(), release.data() + release.size(), major);
    if (major_error != std::errc() ||
        after_major == release.data() + release.size() || *after_major != '.') {
      return false;
    }
    const auto [after_minor, minor_error] = std::from_chars(
        after_major + 1, release.data() + release.size(), minor);
    (void)after_minor;
    if (minor_error != std::errc()) {
      return false;
    }
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return kReports;
}
#endif

int SyncFileSystem(int descriptor) {
#ifdef __linux__
  if (!SyncfsReportsErrors()) {
    errno = ENOSYS;
    return -1;
  }
  return syncfs(descriptor);
#else
  (void)descriptor;
  errno = ENOSYS;
  return -1;
#endif
}

SystemCalls g_system_calls = {
    .open = OpenPath,
    .openat = OpenInFolder,
    .read = read,
    .pread = pread,
    .write = write,
    .fsync = fsync,
    .ftruncate = ftruncate,
    .start_writes = StartWrites,
    .rename = renameat,
    .mkostemp = MakeTemporary,
    .fchmod = fchmod,
    .fchown = fchown,
    .fsetxattr = SetAttribute,
    .flock = flock,
    .syncfs = SyncFileSystem,
    .release_replaced = close,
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
bool AwaitReady(int descriptor, short events) {
  pollfd ready = {descriptor, events, 0};
  return Retried([&] { return poll(&ready, 1, -1); }) > 0;
}

// Writes all of `bytes`, waiting out a non-blocking descriptor that is
// full. 0, or the errno of the failure; a write that takes nothing gives
// ENOSPC.
int WriteAll(int descriptor, std::string_view bytes,
             std::size_t* done = nullptr) {
  if (done != nullptr) {
    *done = 0;
  }
  while (!bytes.empty()) {
    const ssize_t written =
        g_system_calls.write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      if (done != nullptr) {
        *done += static_cast<std::size_t>(written);
      }
      continue;
    }
    if (written == 0) {
      return ENOSPC;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if ((error != EAGAIN && error != EWOULDBLOCK) ||
        !AwaitReady(descriptor, POLLOUT)) {
      return error;
    }
  }
  return 0;
}

// Clears O_NONBLOCK, which the open set only so that it could not hang.
// A regular file is never waited for, set so or not: it is left as it is.
void MakeBlocking(int descriptor, mode_t mode) {
  if (S_ISREG(mode)) {
    return;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    (void)fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// A file descriptor is closed whatever close() says; EINTR leaves it
// closed on Linux, and anything else is worth reporting only for a file
// whose bytes depend on it.
int CloseDescriptor(int descriptor) {
  if (close(descriptor) != 0 && errno != EINTR) {
    return errno;
  }
  return 0;
}

// --- What a signal must undo -------------------------------------------
//
// A run stopped by a signal must leave no temporary file, no lock file and
// no terminal without echo, and say on the standard error what stopped it. The
// handler may only use what is safe in a signal handler, so the paths live in
// fixed buffers.

constexpr std::size_t kMaxPath = 4096;

// A slot of the handler's table: a flag and the path, ended by a NUL. Each
// slot in use touches its memory, so the usual path, short, gets a short
// slot, and only a few long slots take a path of any length: a group of
// thousands then costs a megabyte, not a page each.
template <std::size_t kSize>
struct PendingTemporary {
  volatile std::sig_atomic_t in_use = 0;
  std::array<char, kSize - sizeof(std::sig_atomic_t)> path{};
};
using ShortTemporary = PendingTemporary<256>;
using LongTemporary = PendingTemporary<kMaxPath + sizeof(std::sig_atomic_t)>;
static_assert(sizeof(ShortTemporary) == 256);

// As many short slots as the file system promises to take at once.
constexpr auto kShortTemporaries =
    static_cast<std::size_t>(kMaxReplacementsAtOnce);
constexpr std::size_t kLongTemporaries = 16;
std::array<ShortTemporary, kShortTemporaries> g_short_temporaries;
std::array<LongTemporary, kLongTemporaries> g_long_temporaries;

// Where the search for a free slot starts: after the one last taken, so
// that a group filling the table does not search it from the start each
// time. Used with the signals held, on the thread that replaces files.
std::size_t g_next_short = 0;
std::size_t g_next_long = 0;

// The note a stopping signal adds to its line on the standard error, in
// two buffers: SetStopNote writes the one the handler does not read, then
// makes it the one read, so that a note is never read half written and no
// signal need be held for it.
constexpr std::size_t kMaxStopNote = 1024;
struct StopNote {
  std::array<char, kMaxStopNote> text{};
  volatile std::sig_atomic_t length = 0;
};
std::array<StopNote, 2> g_stop_notes;
volatile std::sig_atomic_t g_stop_note_read = 0;

// The lock files the run holds, each as its folder's descriptor and its
// own, which the handler removes as ReleaseLock would.
constexpr const char* kLockName = ".dirhead.lock";
struct LockSlot {
  volatile std::sig_atomic_t folder = -1;
  volatile std::sig_atomic_t file = -1;
};
std::array<LockSlot, 8> g_locks;

// Removes the lock file's name while its lock is held, and only while the
// name is still that file's; async-signal-safe.
void RemoveLockFile(int folder, int file) noexcept {
  struct stat held {};
  struct stat named {};
  if (fstat(file, &held) == 0 &&
      fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    unlinkat(folder, kLockName, 0);
  }
}

volatile std::sig_atomic_t g_terminal_saved = 0;
termios g_saved_terminal{};

// The thread whose held signals guard the table above; a signal that
// lands on another thread is passed on to it.
pthread_t g_main_thread{};
volatile std::sig_atomic_t g_main_thread_known = 0;

// The signals that end a process by default and may come from outside at
// any moment: each ends the run as it would, after the undoing. SIGPIPE
// and SIGXFSZ are no part of them: they are ignored, so that the failed
// write is reported.
struct SignalName {
  int number;
  const char* name;
};
constexpr SignalName kStoppingSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
    {SIGTERM, "SIGTERM"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGXCPU, "SIGXCPU"},
#if defined(SIGIO)
    {SIGIO, "SIGIO"},
#elif defined(SIGPOLL)
    {SIGPOLL, "SIGPOLL"},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

// The signals of a fault in the process itself. They are never held (a
// held fault signal is undefined), and are undone on the thread they land
// on: it cannot go on.
constexpr SignalName kFaultSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
#ifdef SIGSYS
    {SIGSYS, "SIGSYS"},
#endif
};

bool IsFault(int signal_number) noexcept {
  for (const SignalName& fault : kFaultSignals) {
    if (fault.number == signal_number) {
      return true;
    }
  }
  return false;
}

// The stopping signals, and the real-time ones, which end a process by
// default too.
void AddStoppingSignals(sigset_t* set) noexcept {
  for (const SignalName& stopping : kStoppingSignals) {
    sigaddset(set, stopping.number);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    sigaddset(set, number);
  }
#endif
}

// Appends `text` to `line` at `*length`, as far as `capacity` goes.
void AppendText(char* line, std::size_t capacity, std::size_t* length,
                const char* text, std::size_t size) noexcept {
  const std::size_t room = capacity - *length;
  const std::size_t taken = size < room ? size : room;
  std::memcpy(line + *length, text, taken);
  *length += taken;
}

// "dirhead: stopped by SIGTERM; <note>" and a line end on the standard
// error, with write(2) alone.
void WriteStopLine(int signal_number) noexcept {
  constexpr std::size_t kCapacity = 64 + kMaxStopNote;
  char line[kCapacity];
  std::size_t length = 0;
  const auto append = [&](const char* text, std::size_t size) {
    AppendText(line, kCapacity, &length, text, size);
  };
  constexpr char kStart[] = "dirhead: stopped by ";
  append(kStart, sizeof kStart - 1);
  const char* name = nullptr;
  for (const SignalName& known : kStoppingSignals) {
    name = known.number == signal_number ? known.name : name;
  }
  for (const SignalName& known : kFaultSignals) {
    name = known.number == signal_number ? known.name : name;
  }
  if (name != nullptr) {
    append(name, std::strlen(name));
  } else {
    // A real-time signal, by its place after SIGRTMIN, or any other by
    // its number.
    int number = signal_number;
#ifdef SIGRTMIN
    if (signal_number >= SIGRTMIN) {
      constexpr char kRealTime[] = "SIGRTMIN+";
      append(kRealTime, sizeof kRealTime - 1);
      number = signal_number - SIGRTMIN;
    } else
#endif
    {
      constexpr char kSignal[] = "signal ";
      append(kSignal, sizeof kSignal - 1);
    }
    char digits[12];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0 && count < sizeof digits);
    while (count > 0) {
      append(&digits[--count], 1);
    }
  }
  const StopNote& note = g_stop_notes[g_stop_note_read != 0 ? 1 : 0];
  const auto note_length = static_cast<std::size_t>(note.length);
  if (note_length > 0) {
    append("; ", 2);
    append(note.text.data(), note_length);
  }
  append("\n", 1);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t step = write(STDERR_FILENO, line + written, length - written);
    if (step > 0) {
      written += static_cast<std::size_t>(step);
    } else if (step < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // nowhere to say it: the run ends all the same
    }
  }
}

void UndoAndDie(int signal_number) {
  const bool fault = IsFault(signal_number);
  if (!fault && g_main_thread_known != 0 &&
      pthread_equal(pthread_self(), g_main_thread) == 0) {
    const int saved_errno = errno;
    pthread_kill(g_main_thread, signal_number);
    errno = saved_errno;
    return;
  }
  for (const ShortTemporary& temporary : g_short_temporaries) {
    if (temporary.in_use != 0) {
      unlink(temporary.path.data());
    }
  }
  for (const LongTemporary& temporary : g_long_temporaries) {
    if (temporary.in_use != 0) {
      unlink(temporary.path.data());
    }
  }
  for (const LockSlot& lock : g_locks) {
    if (lock.file >= 0) {
      RemoveLockFile(lock.folder, lock.file);
    }
  }
  if (g_terminal_saved != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  }
  WriteStopLine(signal_number);
  // Held while the handler runs, the signal raised again ends the process
  // with its default action once the handler returns; a fault does so by
  // faulting again.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Holds the stopping signals back for as long as it lives, so that the
// handler never sees a half-written entry nor a temporary it does not know
// of yet; an exception passing through puts them back too.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    AddStoppingSignals(&held);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// The handler's slot of a temporary: which table, and where in it.
struct TemporarySlot {
  bool long_path = false;
  std::size_t index = 0;
};

// Takes a free slot of `table` for `path`, searching from `*next`.
template <typename Table>
std::optional<std::size_t> TakeSlot(Table& table, std::size_t* next,
                                    const std::string& path) noexcept {
  for (std::size_t step = 0; step < table.size(); ++step) {
    const std::size_t index = (*next + step) % table.size();
    auto& temporary = table[index];
    if (temporary.in_use == 0) {
      std::memcpy(temporary.path.data(), path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_release);
      temporary.in_use = 1;
      *next = (index + 1) % table.size();
      return index;
    }
  }
  return std::nullopt;
}

// Called with the signals held, so that the temporary is known from the
// moment it exists. A short path takes a short slot and a long one a long
// slot; nothing when the slots for its length are all taken.
std::optional<TemporarySlot> RememberTemporary(
    const std::string& path) noexcept {
  if (path.size() < ShortTemporary().path.size()) {
    if (const auto index = TakeSlot(g_short_temporaries, &g_next_short, path)) {
      return TemporarySlot{false, *index};
    }
    return std::nullopt;
  }
  if (path.size() < LongTemporary().path.size()) {
    if (const auto index = TakeSlot(g_long_temporaries, &g_next_long, path)) {
      return TemporarySlot{true, *index};
    }
  }
  return std::nullopt;
}

// A single flag cleared: the handler sees the slot in use or free, never
// half of either, so nothing need be held.
void ForgetTemporary(const TemporarySlot& slot) noexcept {
  if (slot.long_path) {
    g_long_temporaries[slot.index].in_use = 0;
  } else {
    g_short_temporaries[slot.index].in_use = 0;
  }
}

// --- Paths -------------------------------------------------------------

// Control bytes and wildcards are no part of a usable name.
bool IsUsableName(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || byte == '*' || byte == '?';
  });
}

// Listing prefixes carried over from other systems use backslashes.
std::string SystemPath(const std::string& path) {
  std::string system_path = path;
  std::replace(system_path.begin(), system_path.end(), '\\', '/');
  return system_path;
}

// The folder part of a path, with its final "/", or "" for the current
// folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- Errors --------------------------------------------------------------

// The one mapping of the system's errors onto the run's.
IoStatus StatusOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return IoStatus::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return IoStatus::kAccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return IoStatus::kLocked;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return IoStatus::kNoSpace;
    case EIO:
    case ENXIO:
      return IoStatus::kDeviceError;
    case ENAMETOOLONG:
      return IoStatus::kBadName;
    case ENOMEM:
      return IoStatus::kNoMemory;
    case EMFILE:
    case ENFILE:
      return IoStatus::kNoDescriptor;
    default:
      return IoStatus::kOther;
  }
}

Status Failure(const std::string& path, IoStatus code, int error,
               Refusal refusal = Refusal::kNone) {
  Status status;
  status.code = code;
  status.system_error = error;
  status.path = path;
  status.refusal = refusal;
  return status;
}

// A failure the system reported. What the call found out about a refusal
// is kept only when the error is one.
Status SystemFailure(const std::string& path, int error,
                     Refusal refusal = Refusal::kNone) {
  const IoStatus code = StatusOf(error);
  return Failure(path, code, error,
                 code == IoStatus::kAccessDenied ? refusal : Refusal::kNone);
}

// A failure the platform decided by itself: no system error behind it.
Status Decided(const std::string& path, IoStatus code,
               Refusal refusal = Refusal::kNone) {
  return Failure(path, code, 0, refusal);
}

// What a refused file that is not a regular one is.
Refusal RefusalOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return Refusal::kFolder;
  }
  if (S_ISFIFO(mode)) {
    return Refusal::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return Refusal::kSocket;
  }
  if (S_ISCHR(mode)) {
    return Refusal::kCharacterDevice;
  }
  if (S_ISBLK(mode)) {
    return Refusal::kBlockDevice;
  }
  return Refusal::kNone;
}

// The user's name, or their number where the system knows no name.
std::string UserName(uid_t user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

// The group's name, or its number where the system knows no name. A group
// of many members needs a larger buffer than the system suggests.
std::string GroupName(gid_t group) {
  const long suggested = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(
      static_cast<std::size_t>(suggested > 0 ? suggested : 16384));
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int error =
        getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr) {
      return found->gr_name;
    }
    if (error != ERANGE || buffer.size() >= kLargest) {
      return std::to_string(group);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// --- Links and opens -----------------------------------------------------

// The rule the kernel's protected-symlinks setting applies in shared
// folders, applied everywhere: a link is followed only when it belongs to
// the user running the tool or to root. Anyone who may write a folder could
// otherwise plant a link there and have the tool, perhaps running as root,
// replace, create or read a file of their choosing.
bool MayFollow(const struct stat& link) {
  return link.st_uid == geteuid() || link.st_uid == 0;
}

// A descriptor owned: closed when it goes.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() { Reset(); }
  OwnedDescriptor(OwnedDescriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)),
        owned_(std::exchange(other.owned_, true)) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      const bool owned = std::exchange(other.owned_, true);
      Reset(std::exchange(other.descriptor_, -1));
      owned_ = owned;
    }
    return *this;
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  // One that another keeps open for longer: never closed here.
  static OwnedDescriptor Borrowed(int descriptor) {
    OwnedDescriptor borrowed(descriptor);
    borrowed.owned_ = false;
    return borrowed;
  }

  int get() const { return descriptor_; }
  bool owned() const { return owned_; }
  void Reset(int descriptor = -1) noexcept {
    if (descriptor_ >= 0 && owned_) {
      close(descriptor_);
    }
    descriptor_ = descriptor;
    owned_ = true;
  }
  // Gives the descriptor up without closing it.
  int Release() noexcept {
    owned_ = true;
    return std::exchange(descriptor_, -1);
  }

 private:
  int descriptor_ = -1;
  bool owned_ = true;
};

// Where a path leads, found a name at a time from folder descriptors.
struct Walked {
  OwnedDescriptor folder;  // the folder that holds `name`
  std::string
      folder_path;   // the folders walked, each real: "" or ending in "/"
  std::string name;  // the last name, "." for a folder itself
  bool through_link = false;  // a link was followed on the way
  // What `name` is in `folder`, a link not followed, as the walk looked
  // at it: known unless `name` is ".".
  bool last_known = false;
  bool last_exists = false;
  struct stat last {};
  // The folder's device and inode, where a walk already knew them.
  bool folder_known = false;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  // The path as walked, links resolved.
  std::string target() const { return folder_path + name; }
};

}  // namespace

// --- Letting go of replaced files -------------------------------------------
//
// A rename over an old header frees the old file, and a disk that discards
// freed blocks makes the rename wait for it: on an area of thousands of
// small listings that wait was most of the run's own time. Held open
// across the rename (O_PATH: no access to it is needed), the old file is
// freed only when that descriptor is closed, which this thread does while
// the run goes on.

class Releaser {
 public:
  // The most threads that let go at once: a disk discards the blocks of
  // several files together faster than those of one after the other.
  static constexpr int kMostThreads = 4;

  Releaser() = default;
  ~Releaser() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (int i = 0; i < started_; ++i) {
      pthread_join(threads_[static_cast<std::size_t>(i)], nullptr);
    }
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  // At most kMostThreads; with none, Take takes nothing. Before the first
  // Take.
  void SetThreads(int threads) noexcept {
    threads_wanted_.store(std::clamp(threads, 0, kMostThreads),
                          std::memory_order_relaxed);
  }

  // Whether the file a rename is about to replace is to be held for
  // Take: not without threads, nor for the first kFreedByTheirRenames
  // asked about (a run of a few headers pays for no thread).
  bool Wanted() noexcept {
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

  // Takes `descriptor`, of a replaced file, to close; false when it
  // cannot, and the caller closes it. It takes none that would bring the
  // process nearer its descriptor limit than it gets without them, and
  // allocates nothing: a run out of memory fails where it failed before.
  bool Take(int descriptor) noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY &&
         (limit.rlim_cur < kLeastDescriptorLimit ||
          static_cast<rlim_t>(descriptor) >= limit.rlim_cur / 2))) {
      return false;
    }
    {
      const std::lock_guard lock(mutex_);
      if (count_ == waiting_.size()) {
        return false;  // the disk is behind: the run waits for it as before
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
      waiting_[count_++] = {descriptor, g_system_calls.release_replaced};
    }
    work_.notify_one();
    return true;
  }

  // For a failure with `error`: when it is a full disk, which the files
  // taken may be, returns once every one is let go, true when any was
  // waiting; false for any other failure.
  bool MadeRoomFor(int error) noexcept {
    if (error != ENOSPC && error != EDQUOT) {
      return false;
    }
    std::unique_lock lock(mutex_);
    const bool any = count_ > 0 || releasing_ > 0;
    drained_.wait(lock, [&] { return count_ == 0 && releasing_ == 0; });
    return any;
  }

 private:
  static constexpr rlim_t kLeastDescriptorLimit = 1024;
  static constexpr int kFreedByTheirRenames = 16;

  static void* Run(void* releaser) {
    static_cast<Releaser*>(releaser)->Work();
    return nullptr;
  }

  void Work() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || count_ > 0; });
      if (count_ == 0) {
        return;  // stopping, with nothing left
      }
      const Waiting file = waiting_[--count_];
      ++releasing_;
      lock.unlock();
      (void)file.release(file.descriptor);
      lock.lock();
      --releasing_;
      if (count_ == 0 && releasing_ == 0) {
        drained_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;     // a file taken, or stopping
  std::condition_variable drained_;  // none waiting any more
  struct Waiting {
    int descriptor = -1;
    int (*release)(int descriptor) = nullptr;
  };
  std::array<Waiting, 64> waiting_{};
  std::size_t count_ = 0;  // of waiting_ in use
  int releasing_ = 0;      // files being closed
  bool stopping_ = false;
  std::atomic<int> threads_wanted_ = kMostThreads;
  int started_ = 0;
  int asked_ = 0;  // of the first kFreedByTheirRenames
  std::array<pthread_t, kMostThreads> threads_{};
};

// The folders walked before, each by the folder part of a path as given
// ("lists/"), held open for the file system's life with what the walk
// found, so that a path is walked from its folder and not again from the
// start: the folder checked once stays the folder used, which no later
// swap on the way to it can redirect. A descriptor handed out is never
// closed before the file system ends, since another thread may be using
// it; a folder since removed is retired and walked anew, and the folders
// of relative paths are retired when the current folder changes.
class FolderCache {
 public:
  FolderCache() = default;
  ~FolderCache() {
    for (auto& [key, entry] : entries_) {
      close(entry.descriptor);
    }
    for (const int descriptor : retired_) {
      close(descriptor);
    }
  }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Sets `walked` to the folder kept for `key`, borrowed; false when none
  // is kept.
  bool Find(const std::string& key, Walked* walked) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
      return false;
    }
    const Entry& entry = found->second;
    walked->folder = OwnedDescriptor::Borrowed(entry.descriptor);
    walked->folder_path = entry.folder_path;
    walked->through_link = entry.through_link;
    walked->folder_known = true;
    walked->folder_device = entry.device;
    walked->folder_inode = entry.inode;
    return true;
  }

  // Keeps the folder `walked` reached for `key`, where there is room: the
  // walk then only borrows it.
  void Keep(const std::string& key, Walked* walked) {
    struct stat status {};
    if (fstat(walked->folder.get(), &status) != 0) {
      return;
    }
    walked->folder_known = true;
    walked->folder_device = status.st_dev;
    walked->folder_inode = status.st_ino;
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxFolders || entries_.count(key) != 0) {
      return;
    }
    const int descriptor = walked->folder.get();
    entries_.emplace(
        key, Entry{descriptor, walked->folder_path, walked->through_link,
                   status.st_dev, status.st_ino});
    walked->folder.Release();
    walked->folder = OwnedDescriptor::Borrowed(descriptor);
  }

  // Whether the folder kept for `key` as `descriptor` has been removed
  // since, which a name missing from it may mean: then it is retired, to
  // be walked anew.
  bool Removed(const std::string& key, int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && status.st_nlink > 0) {
      return false;
    }
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end() && found->second.descriptor == descriptor) {
      retired_.push_back(descriptor);
      entries_.erase(found);
    }
    return true;
  }

  // The current folder changed: relative paths lead elsewhere now.
  void RetireRelative() {
    const std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      if (entry->first.front() != '/') {
        retired_.push_back(entry->second.descriptor);
        entry = entries_.erase(entry);
      } else {
        ++entry;
      }
    }
  }

 private:
  // A run writes in a few folders; past this many, paths are walked whole.
  static constexpr std::size_t kMaxFolders = 64;

  struct Entry {
    int descriptor;
    std::string folder_path;
    bool through_link;
    dev_t device;
    ino_t inode;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::vector<int> retired_;
};

namespace {

// The refusal of a link the link rule does not follow: another user's, or
// one with a second name (which another may have made of root's link).
Status ForeignLink(const std::string& path, const struct stat& link) {
  Status refused =
      Decided(path, IoStatus::kAccessDenied, Refusal::kForeignLink);
  refused.owner = UserName(link.st_uid);
  return refused;
}

// Walks `path` (the caller's; `system_path` with "/" between names) a
// name at a time, each folder opened relative to the one before without
// following a link, so that no link is met but those judged here and no
// swap between a look and an open redirects the walk. Every link met, a
// folder's as well as the last name's (unless `follow_last` is false), is
// followed only when the link rule lets it, by reading it and walking what
// it says. The last name need not exist. With `folders`, the folder part of
// the path is walked once and kept, and only the last name is walked from
// it after.
Status WalkNames(const std::string& path, const std::string& rest,
                 bool follow_last, bool look_last, Walked* walked);

Status Walk(const std::string& path, const std::string& system_path,
            bool follow_last, Walked* walked, FolderCache* folders = nullptr,
            bool look_last = true) {
  if (system_path.empty()) {
    return SystemFailure(path, ENOENT);  // as open("") says
  }
  const std::size_t slash = system_path.rfind('/');
  if (folders != nullptr && slash != std::string::npos &&
      slash + 1 < system_path.size()) {
    const std::string key = system_path.substr(0, slash + 1);
    const std::string last = system_path.substr(slash + 1);
    if (last != "." && last != "..") {
      const bool kept = folders->Find(key, walked);
      if (!kept) {
        if (Status status = Walk(path, key + ".", true, walked); !status.ok()) {
          return status;
        }
        folders->Keep(key, walked);
      }
      walked->last_known = false;
      const int folder = walked->folder.get();
      Status status = WalkNames(path, last, follow_last, look_last, walked);
      // Nothing is left in a removed folder: one removed since it was kept
      // is walked anew, once.
      const bool missing = status.ok()
                               ? walked->last_known && !walked->last_exists
                               : status.system_error == ENOENT;
      if (kept && missing && folders->Removed(key, folder)) {
        return Walk(path, system_path, follow_last, walked, folders, look_last);
      }
      return status;
    }
  }
  const bool absolute = system_path.front() == '/';
  walked->folder.Reset(Retried([&] {
    return g_system_calls.open(absolute ? "/" : ".",
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (walked->folder.get() < 0) {
    return SystemFailure(path, errno);
  }
  walked->folder_path = absolute ? "/" : "";
  walked->through_link = false;
  walked->folder_known = false;
  walked->last_known = false;
  return WalkNames(path, system_path, follow_last, look_last, walked);
}

// Walks the names of `rest` on from the folder `walked` holds.
Status WalkNames(const std::string& path, const std::string& rest,
                 bool follow_last, bool look_last, Walked* walked) {
  constexpr int kMaxLinks = 40;
  constexpr int kMaxSwaps = 8;
  std::deque<std::string> names;
  const auto push_front = [&](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = text.find('/', start);
      parts.push_back(text.substr(start, slash - start));
      if (slash == std::string::npos) {
        break;
      }
      start = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  const auto open_folder = [&](const char* where) {
    return Retried([&] {
      return g_system_calls.open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    });
  };
  push_front(rest);
  int links = 0;
  int swaps = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name.empty() || name == ".") {
      if (last) {
        walked->name = ".";
        return {};
      }
      continue;
    }
    // Left to an open that follows no link, by a caller who walks again
    // with a look where that open meets one.
    if (last && !look_last && name != "..") {
      walked->name = name;
      return {};
    }
    struct stat status {};
    if (fstatat(walked->folder.get(), name.c_str(), &status,
                AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        walked->name = name;
        walked->last_known = true;
        walked->last_exists = false;
        return {};
      }
      return SystemFailure(path, errno);
    }
    if (S_ISLNK(status.st_mode) && (!last || follow_last)) {
      if (!MayFollow(status) || status.st_nlink > 1) {
        return ForeignLink(path, status);
      }
      if (++links > kMaxLinks) {
        return SystemFailure(path, ELOOP);
      }
      std::array<char, kMaxPath> link{};
      const ssize_t length = readlinkat(walked->folder.get(), name.c_str(),
                                        link.data(), link.size());
      if (length < 0) {
        return SystemFailure(path, errno);
      }
      if (length == 0 || static_cast<std::size_t>(length) >= link.size()) {
        return Decided(path, IoStatus::kBadName);
      }
      std::string destination(link.data(), static_cast<std::size_t>(length));
      walked->through_link = true;
      if (destination.front() == '/') {
        walked->folder.Reset(open_folder("/"));
        walked->folder_known = false;
        if (walked->folder.get() < 0) {
          return SystemFailure(path, errno);
        }
        // Not from a literal: g++ 12 misreads that copy once inlined.
        walked->folder_path.assign(1, '/');
      }
      // A link at the end names the folder it ends in when it ends in "/".
      push_front(destination);
      continue;
    }
    if (last) {
      if (name == "..") {
        names.emplace_back(".");
      } else {
        walked->name = name;
        walked->last_known = true;
        walked->last_exists = true;
        walked->last = status;
        return {};
      }
    } else if (!S_ISDIR(status.st_mode)) {
      return SystemFailure(path, ENOTDIR);
    }
    const int next = Retried([&] {
      return g_system_calls.openat(
          walked->folder.get(), name.c_str(),
          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    });
    if (next < 0) {
      // Made a link, or gone, since it was looked at: looked at again.
      if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) &&
          ++swaps <= kMaxSwaps) {
        names.push_front(name);
        continue;
      }
      return SystemFailure(path, errno);
    }
    walked->folder.Reset(next);
    walked->folder_known = false;
    walked->folder_path += name + "/";
  }
  walked->name = ".";
  return {};
}

// Follows the links of `system_path` (the caller's `path`) to the file
// they finally name, under the link rule for every link on the way, so
// that a link stays a link and its target gets the new content.
Status FinalTarget(const std::string& path, const std::string& system_path,
                   std::string* target) {
  Walked walked;
  if (Status status = Walk(path, system_path, true, &walked); !status.ok()) {
    return status;
  }
  *target = walked.target();
  return {};
}

// Opens `name` in `folder` without following a link and without waiting
// for a pipe's other end, and gives the kind of what it opened in `*mode`,
// so that the caller judges the file it has, not one that was there a
// moment before: a FIFO or a socket would hang the run or never end, and a
// block device must never be written. -1 with errno on failure; a socket,
// which open refuses as it refuses a device without its hardware, still
// gives its kind.
int OpenUnblocked(int folder, const std::string& name, int flags,
                  mode_t* mode) {
  *mode = 0;
  const int descriptor = Retried([&] {
    return g_system_calls.openat(
        folder, name.c_str(),
        flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  });
  struct stat status {};
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENXIO &&
        fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(status.st_mode)) {
      *mode = status.st_mode;
    }
    errno = error;
    return -1;
  }
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return -1;
  }
  *mode = status.st_mode;
  return descriptor;
}

// What a replacement or a scratch file is about to write: the file the
// path finally names, the folder it is in, and what is there now.
struct WriteTarget {
  Walked walked;
  std::string target;  // walked.target()
  struct stat existing {};
  bool exists = false;
};

// The refusals of a file that may not be written, found without changing
// anything: a link that may not be followed, a missing or unusable folder,
// anything but a regular file or a character device, a file whose
// permission bits let nobody write it (also for root, who would otherwise
// replace it) and one this user may not write or that is immutable.
Status ExamineWriteTarget(const std::string& path, WriteTarget* examined,
                          FolderCache* folders) {
  Walked& walked = examined->walked;
  if (Status status = Walk(path, SystemPath(path), true, &walked, folders);
      !status.ok()) {
    return status;
  }
  examined->target = walked.target();
  const int folder = walked.folder.get();
  const char* name = walked.name.c_str();
  // As the walk found it, a link not followed: one put here since is
  // refused by the opens, and the rename replaces the name, never what a
  // link names.
  if (walked.last_known) {
    examined->exists = walked.last_exists;
    examined->existing = walked.last;
  } else {
    examined->exists =
        fstatat(folder, name, &examined->existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!examined->exists && errno != ENOENT) {
      return SystemFailure(path, errno);
    }
  }
  if (!examined->exists) {
    return {};
  }
  const mode_t mode = examined->existing.st_mode;
  if (S_ISCHR(mode)) {
    return {};
  }
  if (!S_ISREG(mode)) {
    return Decided(path, IoStatus::kAccessDenied, RefusalOf(mode));
  }
  if ((mode & 0222) == 0) {
    return Decided(path, IoStatus::kAccessDenied, Refusal::kReadOnly);
  }
  if (faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
    return SystemFailure(path, errno, Refusal::kNotPermitted);
  }
  return {};
}

// --- What a replacement keeps --------------------------------------------

struct ExtendedAttribute {
  std::string name;
  std::string value;
};

// 0, or the errno of the failure.
int SetMode(int descriptor, mode_t mode) {
  return Retried([&] { return g_system_calls.fchmod(descriptor, mode); }) == 0
             ? 0
             : errno;
}

// The extended attributes of `name` in `folder` (a descriptor; `walked`
// is the path the walk found it at), ACLs among them, read before the
// temporary exists so that running out of memory cannot strand it. One
// that vanishes meanwhile is left out. They are read through the folder
// held, by its name under /proc/self/fd, so that no swap on the way since
// the walk hands over another file's; only without /proc by the path.
std::vector<ExtendedAttribute> ExtendedAttributesOf(int folder,
                                                    const std::string& name,
                                                    const std::string& walked) {
  std::vector<ExtendedAttribute> attributes;
#ifdef __linux__
  static const bool kProcMounted = [] {
    struct stat proc {};
    return stat("/proc/self/fd", &proc) == 0;
  }();
  const std::string through_folder =
      "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  const std::string& path = kProcMounted ? through_folder : walked;
  std::string names;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the list may grow
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) {
      return attributes;  // none, or none that this file system keeps
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    names.clear();
    if (errno != ERANGE) {
      break;
    }
  }
  // The names follow each other, each ended by a NUL.
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.c_str() + start);
    start += name.size() + 1;
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
      continue;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got =
        lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) {
      continue;
    }
    value.resize(static_cast<std::size_t>(got));
    attributes.push_back({name, std::move(value)});
  }
#else
  (void)folder;
  (void)name;
  (void)walked;
#endif
  return attributes;
}

// The system will not let this user set the attribute, or the file system
// cannot hold it: the replacement goes on without it.
bool IsRefusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EINVAL || error == E2BIG ||
         error == ERANGE;
}

// Gives the temporary what the file it replaces has: its owner and group
// as far as the system lets this user (root keeps both; another user keeps
// the group where they belong to it), its permission bits, and its
// extended attributes. Only a failure other than a refusal fails: 0, or
// its errno. `created` is what the temporary is already.
int KeepAttributes(int descriptor, const struct stat& existing,
                   const struct stat& created,
                   const std::vector<ExtendedAttribute>& attributes) {
  if ((existing.st_uid != created.st_uid ||
       existing.st_gid != created.st_gid) &&
      Retried([&] {
        return g_system_calls.fchown(descriptor, existing.st_uid,
                                     existing.st_gid);
      }) != 0) {
    (void)Retried([&] {
      return g_system_calls.fchown(descriptor, static_cast<uid_t>(-1),
                                   existing.st_gid);
    });
  }
  // After the owner: a change of owner may clear mode bits. The bits
  // already right (a file of this user's at the mode a new one gets) are
  // left alone.
  if ((created.st_mode & 07777) != (existing.st_mode & 0777) ||
      existing.st_uid != created.st_uid || existing.st_gid != created.st_gid) {
    if (const int error = SetMode(descriptor, existing.st_mode & 0777);
        error != 0) {
      return error;
    }
  }
  // After the mode: an ACL sets the group bits of the mode to its mask.
  for (const ExtendedAttribute& attribute : attributes) {
    if (Retried([&] {
          return g_system_calls.fsetxattr(descriptor, attribute.name.c_str(),
                                          attribute.value.data(),
                                          attribute.value.size(), 0);
        }) != 0 &&
        !IsRefusal(errno)) {
      return errno;
    }
  }
  return 0;
}

// The mask decides the rest, but the owner can always read and write what
// the tool created: a "COUNT" made read-only would lock every later run out.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return (0666 & ~mask) | 0600;
}

// --- Temporaries a killed run left ---------------------------------------
//
// A temporary's name says which process wrote it: its pid and the time it
// started (in clock ticks after boot, 0 where there is no /proc), so that a
// later run can tell a temporary whose writer is gone, even when its pid
// is another process's now.

// The start time of process `pid`: field 22 of /proc/<pid>/stat, or
// nothing when it cannot be read.
std::optional<unsigned long long> StartTimeOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::array<char, 1024> text{};
  const ssize_t got =
      Retried([&] { return read(descriptor, text.data(), text.size() - 1); });
  close(descriptor);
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

// This process, as its temporaries name it.
struct Writer {
  long long pid = 0;
  unsigned long long start = 0;
};

// Known once, and again in a process forked since, which is a writer of
// its own: the fork forgets it.
std::atomic<bool> g_writer_known{false};

Writer ThisWriter() {
  static std::mutex mutex;
  static Writer known;
  static const bool kForgottenAtFork = [] {
    return pthread_atfork(nullptr, nullptr,
                          [] { g_writer_known.store(false); }) == 0;
  }();
  const std::lock_guard lock(mutex);
  if (!kForgottenAtFork || !g_writer_known.load()) {
    known.pid = getpid();
    known.start = StartTimeOf(static_cast<pid_t>(known.pid)).value_or(0);
    g_writer_known.store(true);
  }
  return known;
}

// "-<pid>-<start>-XXXXXX" after ".dirhead": what makes a temporary this
// process's.
std::string WriterSuffix() {
  const Writer writer = ThisWriter();
  return ".dirhead-" + std::to_string(writer.pid) + "-" +
         std::to_string(writer.start) + "-XXXXXX";
}

// The writer named by a temporary's name, when the name is exactly of the
// form ".<name>.dirhead-<pid>-<start>-XXXXXX" that Replace makes.
std::optional<Writer> WriterOf(std::string_view name) {
  constexpr std::string_view kMark = ".dirhead-";
  const std::size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name.front() != '.' || mark == 0 ||
      mark == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(mark + kMark.size());
  const auto number = [&](auto* value) {
    const auto [last, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), *value);
    if (error != std::errc() || last == rest.data() ||
        last == rest.data() + rest.size() || *last != '-' ||
        rest.front() == '-' || rest.front() == '+') {
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(last - rest.data()) + 1);
    return true;
  };
  Writer writer;
  if (!number(&writer.pid) || !number(&writer.start) || writer.pid <= 0 ||
      rest.size() != 6 || !std::all_of(rest.begin(), rest.end(), [](char byte) {
        return std::isalnum(static_cast<unsigned char>(byte)) != 0;
      })) {
    return std::nullopt;
  }
  return writer;
}

// Whether the process that wrote a temporary may still be writing it: its
// pid is in use by a process that started when it did (or, without /proc
// to tell, its pid is in use at all).
bool IsAlive(const Writer& writer) {
  const Writer self = ThisWriter();
  if (writer.pid == self.pid) {
    return writer.start == self.start;
  }
  if (writer.pid > std::numeric_limits<pid_t>::max()) {
    return false;
  }
  const auto pid = static_cast<pid_t>(writer.pid);
  if (kill(pid, 0) != 0 && errno != EPERM) {
    return false;
  }
  const std::optional<unsigned long long> start = StartTimeOf(pid);
  return start ? *start == writer.start : true;
}

// Removes from `folder` (a descriptor) the temporaries that a run
// killed outright left: of the name Replace makes, regular files of this
// user's, whose writer is gone. Never one a live run holds, nor another's
// file. Nothing is reported: the replacement does without.
void RemoveDeadTemporaries(int folder) {
  const int descriptor = Retried([&] {
    return g_system_calls.openat(folder, ".",
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (descriptor < 0) {
    return;
  }
  DIR* listing = fdopendir(descriptor);
  if (listing == nullptr) {
    close(descriptor);
    return;
  }
  std::vector<std::string> dead;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    const std::optional<Writer> writer = WriterOf(name);
    struct stat status {};
    if (writer && !IsAlive(*writer) &&
        fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
      dead.emplace_back(name);
    }
  }
  for (const std::string& name : dead) {
    (void)unlinkat(descriptor, name.c_str(), 0);
  }
  closedir(listing);
}

// ".<name>.dirhead-<pid>-<start>-XXXXXX" beside the target, with the
// borrowed name cut so that the temporary's name fits wherever the
// target's does, and its whole path wherever the target's does: a target
// in a deep folder has a long path and a short name, which the
// temporary's fixed part would outgrow. Where the path leaves no room for
// the writer, the temporary goes without it (".<name>.dirhead-XXXXXX"):
// the file is still replaced, and a signal still removes the temporary.
std::string TemporaryPattern(const std::string& target, long name_max) {
  const std::string folder = FolderOf(target);
  const auto path_room = [&](const std::string& suffix) {
    return static_cast<long>(kMaxPath) - 1 - static_cast<long>(folder.size()) -
           1 - static_cast<long>(suffix.size());
  };
  std::string suffix = WriterSuffix();
  if (path_room(suffix) < 0) {
    suffix = ".dirhead-XXXXXX";
  }
  const long fixed_length = 1 + static_cast<long>(suffix.size());
  const auto room = static_cast<std::size_t>(
      std::max<long>(0, std::min(name_max - fixed_length, path_room(suffix))));
  return folder + "." + NameOf(target).substr(0, room) + suffix;
}

// A closed descriptor 0, 1 or 2 would be handed to the first file opened,
// and the progress lines would land inside it. It gets /dev/null, opened
// for reading only, so that writing to a closed output still fails.
void OpenStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower ones are open, so the lowest free descriptor is this one.
    if (open("/dev/null", O_RDONLY) != descriptor) {
      _exit(1);  // nowhere safe to write anything, not even a report
    }
  }
}

// --- Reading -----------------------------------------------------------

class PosixReader final : public Reader {
 public:
  // The object comes first and its descriptor after, so that whatever
  // fails or throws on the way, the object closes what it got.
  explicit PosixReader(std::string path, FolderCache* folders = nullptr)
      : path_(std::move(path)), folders_(folders) {}
  ~PosixReader() override {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  // The last name is opened without a look at it first, never through a
  // link: only where that open meets a link (ELOOP) or nothing (ENOENT,
  // perhaps in a folder removed since it was kept) is the path walked
  // again, looking at the last name and following a link the link rule
  // lets it.
  Status Open() {
    Walked walked;
    mode_t mode = 0;
    for (const bool look : {false, true}) {
      if (Status status =
              Walk(path_, SystemPath(path_), true, &walked, folders_, look);
          !status.ok()) {
        return status;
      }
      descriptor_ =
          OpenUnblocked(walked.folder.get(), walked.name, O_RDONLY, &mode);
      if (descriptor_ >= 0 || look || (errno != ELOOP && errno != ENOENT)) {
        break;
      }
    }
    if (descriptor_ < 0) {
      const int error = errno;
      if (S_ISSOCK(mode)) {
        return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
      }
      // The walk found the folder: only the file is missing.
      if (error == ENOENT) {
        return Failure(path_, IoStatus::kFileNotFound, error);
      }
      return SystemFailure(
          path_, error,
          error == EACCES ? Refusal::kNotPermitted : Refusal::kNone);
    }
    // Only regular files: a device such as /dev/zero never ends.
    if (!S_ISREG(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
    }
    MakeBlocking(descriptor_, mode);
    return {};
  }

  // Reads a descriptor of its own, a copy of `shared`, from the file's
  // start by position, so that whoever shares the open file keeps its
  // offset.
  Status OpenCopy(int shared) {
    descriptor_ = fcntl(shared, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) {
      return SystemFailure(path_, errno);
    }
    positional_ = true;
    return {};
  }

  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override {
    if (descriptor_ < 0) {
      return SystemFailure(path_, EBADF);
    }
    for (;;) {
      const ssize_t got =
          positional_
              ? g_system_calls.pread(descriptor_, buffer, capacity, offset_)
              : g_system_calls.read(descriptor_, buffer, capacity);
      if (got >= 0) {
        *count = static_cast<std::size_t>(got);
        offset_ += got;
        return {};
      }
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      if ((error != EAGAIN && error != EWOULDBLOCK) ||
          !AwaitReady(descriptor_, POLLIN)) {
        return SystemFailure(path_, error);
      }
    }
  }

  // A failed close of a file that was only read loses nothing.
  Status Close() override {
    if (descriptor_ >= 0) {
      close(std::exchange(descriptor_, -1));
    }
    return {};
  }

 private:
  const std::string path_;
  FolderCache* const folders_;  // for Open only
  int descriptor_ = -1;
  bool positional_ = false;
  off_t offset_ = 0;
};

// "COUNT", opened once and written over in place: its owner, mode and
// links stay as they are, since the file itself is never replaced.
class PosixScratch final : public ScratchFile {
 public:
  PosixScratch(std::string path, FolderCache* folders, Releaser* releaser)
      : path_(std::move(path)), folders_(folders), releaser_(releaser) {}
  ~PosixScratch() override {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  PosixScratch(const PosixScratch&) = delete;
  PosixScratch& operator=(const PosixScratch&) = delete;

  // Refused as Replace refuses what it may not write; a missing file is
  // created, readable and writable by its owner whatever the mask says.
  Status Open() {
    WriteTarget examined;
    if (Status status = ExamineWriteTarget(path_, &examined, folders_);
        !status.ok()) {
      return status;
    }
    device_ = examined.exists && S_ISCHR(examined.existing.st_mode);
    const int access = device_ ? O_WRONLY : O_RDWR;
    mode_t mode = 0;
    // A name that appears between a failed open and the creation is
    // opened on the next round; the creation never follows a link.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts && descriptor_ < 0; ++attempt) {
      descriptor_ = OpenUnblocked(examined.walked.folder.get(),
                                  examined.walked.name, access, &mode);
      if (descriptor_ >= 0 || errno != ENOENT) {
        break;
      }
      descriptor_ = Retried([&] {
        return g_system_calls.openat(
            examined.walked.folder.get(), examined.walked.name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
            0666);
      });
      if (descriptor_ >= 0) {
        return GiveOwnerAccess();
      }
      if (errno != EEXIST) {
        break;
      }
    }
    if (descriptor_ < 0) {
      const int error = errno;
      if (S_ISSOCK(mode)) {
        return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
      }
      if (error == ENOENT) {
        return Failure(path_, IoStatus::kFileNotFound, error);
      }
      // Creation refused by the folder, as Replace's temporary would be.
      if (!examined.exists && (error == EACCES || error == EPERM)) {
        return Failure(path_, IoStatus::kAccessDenied, error,
                       Refusal::kFolderTakesNoFile);
      }
      return SystemFailure(path_, error, Refusal::kNotPermitted);
    }
    // Something else took the name since it was looked at.
    if (device_ ? !S_ISCHR(mode) : !S_ISREG(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
    }
    MakeBlocking(descriptor_, mode);
    return {};
  }

  Status Rewrite(std::string_view bytes) override {
    if (descriptor_ < 0) {
      return SystemFailure(path_, EBADF);
    }
    if (device_) {
      const int error = WriteAll(descriptor_, bytes);
      return error == 0 ? Status()
                        : Failure(path_, IoStatus::kDeviceError, error);
    }
    int error = WriteFromStart(bytes);
    if (releaser_ != nullptr && releaser_->MadeRoomFor(error)) {
      error = WriteFromStart(bytes);  // the replaced files made room
    }
    return error == 0 ? Status() : SystemFailure(path_, error);
  }

  Status ReadBack(std::unique_ptr<Reader>* reader) override {
    if (descriptor_ < 0) {
      return SystemFailure(path_, EBADF);
    }
    // A device such as /dev/full is written, but never read: it may never
    // end.
    if (device_) {
      return Decided(path_, IoStatus::kAccessDenied, Refusal::kCharacterDevice);
    }
    auto file = std::make_unique<PosixReader>(path_);
    if (Status status = file->OpenCopy(descriptor_); !status.ok()) {
      return status;
    }
    *reader = std::move(file);
    return {};
  }

 private:
  // The bytes over the old ones, cut to their length: the errno, or 0.
  int WriteFromStart(std::string_view bytes) const {
    if (lseek(descriptor_, 0, SEEK_SET) != 0) {
      return errno;
    }
    if (const int error = WriteAll(descriptor_, bytes); error != 0) {
      return error;
    }
    // Cut only when the old bytes ran past the new ones: COUNT's length
    // seldom changes from one directory to the next, and a truncation
    // costs a journal update where a look at the length costs nothing.
    struct stat status {};
    if (fstat(descriptor_, &status) == 0 &&
        status.st_size == static_cast<off_t>(bytes.size())) {
      return 0;
    }
    if (Retried([&] {
          return g_system_calls.ftruncate(descriptor_,
                                          static_cast<off_t>(bytes.size()));
        }) != 0) {
      return errno;
    }
    return 0;
  }

  // The mask decides the bits beyond the owner's, as for a new header.
  Status GiveOwnerAccess() {
    const mode_t wanted = CreationMode();
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) {
      return SystemFailure(path_, errno);
    }
    if ((status.st_mode & 0777) != wanted) {
      if (const int error = SetMode(descriptor_, wanted); error != 0) {
        return SystemFailure(path_, error);
      }
    }
    return {};
  }

  const std::string path_;
  FolderCache* const folders_;  // for Open only
  Releaser* const releaser_;    // waited for when the disk is full
  int descriptor_ = -1;
  bool device_ = false;  // only written: no offset, no length
};

}  // namespace

SystemCalls& ActiveSystemCalls() { return g_system_calls; }

std::vector<std::string> PendingTemporaries() {
  std::vector<std::string> paths;
  for (const ShortTemporary& temporary : g_short_temporaries) {
    if (temporary.in_use != 0) {
      paths.emplace_back(temporary.path.data());
    }
  }
  for (const LongTemporary& temporary : g_long_temporaries) {
    if (temporary.in_use != 0) {
      paths.emplace_back(temporary.path.data());
    }
  }
  return paths;
}

// --- Replacing -------------------------------------------------------------

// The object is the file's entry in the file system's list: it exists
// before its descriptor or its temporary does, and whatever fails or throws
// on the way, destroying it takes them away again.
class PosixFileSystem::OpenReplacement final : public Replacement {
 public:
  OpenReplacement(PosixFileSystem* owner, std::string path,
                  Durability durability)
      : path_(std::move(path)), durability_(durability), owner_(owner) {
    const std::lock_guard lock(owner_->mutex_);
    next_ = owner_->first_open_;
    if (next_ != nullptr) {
      next_->previous_ = this;
    }
    owner_->first_open_ = this;
  }

  ~OpenReplacement() override {
    Drop();
    if (owner_ != nullptr) {
      const std::lock_guard lock(owner_->mutex_);
      Leave();
    }
  }

  OpenReplacement(const OpenReplacement&) = delete;
  OpenReplacement& operator=(const OpenReplacement&) = delete;

  // Everything that can run out of memory happens before the temporary is
  // created; after that only system calls follow, and a failure's status.
  Status Start() {
    WriteTarget examined;
    if (Status status =
            ExamineWriteTarget(path_, &examined, owner_->folders_.get());
        !status.ok()) {
      return status;
    }
    const std::string target = std::move(examined.target);
    folder_ = examined.walked.folder_path;
    name_ = examined.walked.name;
    folder_descriptor_ = std::move(examined.walked.folder);
    if (examined.walked.folder_known) {
      folder_device_ = examined.walked.folder_device;
      folder_inode_ = examined.walked.folder_inode;
    } else {
      struct stat folder {};
      if (fstat(folder_descriptor_.get(), &folder) != 0) {
        return SystemFailure(path_, errno);
      }
      folder_device_ = folder.st_dev;
      folder_inode_ = folder.st_ino;
    }
    const struct stat& existing = examined.existing;
    if (examined.exists && S_ISCHR(existing.st_mode)) {
      return StartOnDevice();
    }
    replaces_file_ = examined.exists && S_ISREG(existing.st_mode);
    const std::vector<ExtendedAttribute> attributes =
        examined.exists
            ? ExtendedAttributesOf(folder_descriptor_.get(), name_, target)
            : std::vector<ExtendedAttribute>();
    temporary_ = TemporaryPattern(
        target, owner_->FirstInFolder(folder_descriptor_.get(),
                                      {folder_device_, folder_inode_}));
    if (temporary_.size() >= kMaxPath) {
      return Decided(path_, IoStatus::kBadName);
    }
    // Made with the bits it is to have where it can be, so that it seldom
    // needs an fchmod: the old file's, but nobody else's write bit before
    // the owner is set; a new file's, as the mask decides.
    const mode_t new_mode = examined.exists ? 0 : CreationMode();
    const mode_t made_mode =
        examined.exists ? (existing.st_mode & 0755) | 0600 : new_mode;
    struct stat created {};
    if (Status status = CreateTemporary(made_mode, &created); !status.ok()) {
      return status;
    }
    if (const int error =
            examined.exists
                ? KeepAttributes(descriptor_, existing, created, attributes)
            : (created.st_mode & 07777) == new_mode
                ? 0
                : SetMode(descriptor_, new_mode);
        error != 0) {
      return SystemFailure(path_, error);
    }
    return {};
  }

  Status Append(std::string_view bytes) override {
    if (descriptor_ < 0) {
      return SystemFailure(path_, EBADF);
    }
    std::size_t written = 0;
    int error = WriteAll(descriptor_, bytes, &written);
    if (!device_ && MadeRoom(error)) {
      error = WriteAll(descriptor_, bytes.substr(written));
    }
    if (error == 0) {
      return {};
    }
    if (device_) {
      return DeviceFailure(error);
    }
    return SystemFailure(path_, error);
  }

  Status Finish() override {
    if (descriptor_ < 0) {
      return finished_ ? Status() : SystemFailure(path_, EBADF);
    }
    finished_ = true;
    if (device_) {
      if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
          error != 0) {
        return DeviceFailure(error);
      }
      return {};
    }
    // Its bytes wait in memory for the group's sync: one syncfs hands the
    // disk a whole group's writes for less than starting each file's here
    // cost the run, and a sync of each file writes its own.
    folder_descriptor_.Reset();
    if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
        error != 0) {
      return SystemFailure(path_, error);
    }
    return {};
  }

  Status Sync() override {
    if (device_ || durability_ == Durability::kScratch || synced_) {
      return Usable();
    }
    if (descriptor_ < 0) {
      if (!finished_) {
        return SystemFailure(path_, EBADF);
      }
      const int error = SyncByName();
      // Waiting for its Commit, it holds no folder either.
      folder_descriptor_.Reset();
      if (error != 0) {
        (void)MadeRoom(error);  // for the run's next try
        return SystemFailure(path_, error);
      }
      synced_ = true;
      return {};
    }
    if (!writes_started_) {
      StartGroupWrites();
    }
    if (Retried([&] { return g_system_calls.fsync(descriptor_); }) != 0) {
      const int error = errno;
      (void)MadeRoom(error);  // for the run's next try
      return SystemFailure(path_, error);
    }
    synced_ = true;
    return {};
  }

  Status Commit() override {
    if (Status status = Usable(); !status.ok()) {
      return status;
    }
    if (device_) {
      if (descriptor_ >= 0) {
        if (const int error = CloseDescriptor(std::exchange(descriptor_, -1));
            error != 0) {
          return DeviceFailure(error);
        }
      }
      ended_ = true;
      return {};
    }
    // The new content must be whole on disk before it takes the old one's
    // place; a failed sync or close can be the first sign of a full disk.
    int error = 0;
    const bool must_sync = durability_ == Durability::kDurable && !synced_;
    if (descriptor_ >= 0) {
      if (must_sync &&
          Retried([&] { return g_system_calls.fsync(descriptor_); }) != 0) {
        error = errno;
      }
      const int close_error = CloseDescriptor(std::exchange(descriptor_, -1));
      if (error == 0) {
        error = close_error;
      }
    } else {
      // Finished: the name is found again, and must still be the file this
      // replacement made.
      error = must_sync ? SyncByName() : FindFolderAgain();
      if (error == 0 && !must_sync) {
        error = CheckSameFile();
      }
    }
    const int replaced = error == 0 ? HoldReplaced() : -1;
    if (error == 0 && Retried([&] {
                        return g_system_calls.rename(
                            folder_descriptor_.get(), TemporaryName(),
                            folder_descriptor_.get(), name_.c_str());
                      }) != 0) {
      error = errno;
    }
    if (replaced >= 0 && (error != 0 || owner_ == nullptr ||
                          !owner_->releaser_->Take(replaced))) {
      close(replaced);
    }
    if (error != 0) {
      (void)MadeRoom(error);  // for the run's next try
      Drop();
      return SystemFailure(path_, error);
    }
    ended_ = true;
    temporary_created_ = false;  // it is the target now
    ForgetTemporary(*slot_);
    slot_.reset();
    if (synced_) {
      LeaveFolderToSync();
    } else if (durability_ == Durability::kDurable) {
      // The rename is in place either way; this only hastens it to disk.
      (void)Retried(
          [&] { return g_system_calls.fsync(folder_descriptor_.get()); });
    }
    folder_descriptor_.Reset();
    return {};
  }

  // The file at the target's name, held so that the rename leaves its
  // freeing to the releaser; -1 when there is none to hold.
  int HoldReplaced() const noexcept {
#ifdef O_PATH
    if (replaces_file_ && owner_ != nullptr && owner_->releaser_->Wanted()) {
      return openat(folder_descriptor_.get(), name_.c_str(),
                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
#endif
    return -1;
  }

  // A full disk may be the replaced files not yet let go: for a failure
  // with `error`, lets go of them, and true when any was waiting.
  bool MadeRoom(int error) noexcept {
    return owner_ != nullptr && owner_->releaser_->MadeRoomFor(error);
  }

  // Closes the descriptor and removes the temporary, which the signal
  // handler then forgets: in that order, so that a signal in between still
  // finds it.
  void Drop() noexcept {
    ended_ = true;
    if (descriptor_ >= 0) {
      close(std::exchange(descriptor_, -1));
    }
    // Once the descriptor is given up, the name is removed only while it
    // still holds this replacement's file: what another put there stays.
    if (temporary_created_ && (!finished_ || CheckSameFile() == 0)) {
      if (folder_descriptor_.get() >= 0) {
        unlinkat(folder_descriptor_.get(), TemporaryName(), 0);
      } else {
        unlink(temporary_.c_str());
      }
    }
    temporary_created_ = false;
    folder_descriptor_.Reset();
    if (slot_) {
      ForgetTemporary(*slot_);
      slot_.reset();
    }
  }

  // Whether SyncAll of `owner` may sync it with its whole file system:
  // durable, finished and not yet synced.
  bool AwaitsGroupSync(const PosixFileSystem* owner) const {
    return owner_ == owner && !device_ && durability_ == Durability::kDurable &&
           finished_ && descriptor_ < 0 && !ended_ && !synced_;
  }

  // The file system its temporary is on.
  dev_t Device() const { return temporary_device_; }

  const std::string& path() const { return path_; }

  // Its folder found again, for a sync of the file system that holds it:
  // the descriptor, or -1 with `*error`.
  int FolderForSync(int* error) {
    *error = FindFolderAgain();
    return *error == 0 ? folder_descriptor_.get() : -1;
  }

  // Made durable with its whole file system: Commit only renames it. The
  // folder found for the sync goes, as after Sync.
  void SyncedWithFileSystem() {
    synced_ = true;
    folder_descriptor_.Reset();
  }

  // Takes the object out of its file system's list, whose lock the caller
  // holds.
  void Leave() noexcept {
    if (previous_ != nullptr) {
      previous_->next_ = next_;
    } else {
      owner_->first_open_ = next_;
    }
    if (next_ != nullptr) {
      next_->previous_ = previous_;
    }
    previous_ = nullptr;
    next_ = nullptr;
    owner_ = nullptr;
  }

 private:
  // kOk while the replacement may still be synced or committed: it holds
  // its descriptor or gave it up in Finish.
  Status Usable() const {
    if (ended_ || (descriptor_ < 0 && !finished_)) {
      return SystemFailure(path_, EBADF);
    }
    return {};
  }

  // The temporary's own name in its folder.
  const char* TemporaryName() const {
    return temporary_.c_str() + folder_.size();
  }

  // The folder found again once Finish let it go: walked anew under the
  // link rule, and the same folder as at the start. 0, or the errno of the
  // failure; another folder gives ESTALE.
  int FindFolderAgain() {
    if (folder_descriptor_.get() >= 0) {
      return 0;
    }
    Walked walked;
    const Status status =
        Walk(path_, SystemPath(path_), true, &walked,
             owner_ != nullptr ? owner_->folders_.get() : nullptr);
    struct stat folder {};
    if (status.ok() && !walked.folder_known &&
        fstat(walked.folder.get(), &folder) == 0) {
      walked.folder_known = true;
      walked.folder_device = folder.st_dev;
      walked.folder_inode = folder.st_ino;
    }
    if (!status.ok() || walked.name != name_ || !walked.folder_known ||
        walked.folder_device != folder_device_ ||
        walked.folder_inode != folder_inode_) {
      return status.system_error != 0 ? status.system_error : ESTALE;
    }
    folder_descriptor_ = std::move(walked.folder);
    return 0;
  }

  // The temporary found again by its name, which nobody may have put
  // another file under: a link is not followed, and the file must be the
  // one created. 0, or the errno of the failure; a different file gives
  // ESTALE.
  int ReopenTemporary(int* descriptor) {
    if (const int error = FindFolderAgain(); error != 0) {
      return error;
    }
    *descriptor = Retried([&] {
      return g_system_calls.openat(
          folder_descriptor_.get(), TemporaryName(),
          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    });
    if (*descriptor < 0) {
      return errno;
    }
    struct stat status {};
    if (fstat(*descriptor, &status) != 0) {
      const int error = errno;
      close(std::exchange(*descriptor, -1));
      return error;
    }
    if (!IsTemporary(status)) {
      close(std::exchange(*descriptor, -1));
      return ESTALE;
    }
    return 0;
  }

  bool IsTemporary(const struct stat& status) const {
    return S_ISREG(status.st_mode) && status.st_dev == temporary_device_ &&
           status.st_ino == temporary_inode_;
  }

  // 0, or the errno of the failure. The folder stays found, for Commit.
  int SyncByName() {
    int descriptor = -1;
    if (const int error = ReopenTemporary(&descriptor); error != 0) {
      return error;
    }
    int error = 0;
    if (Retried([&] { return g_system_calls.fsync(descriptor); }) != 0) {
      error = errno;
    }
    close(descriptor);
    return error;
  }

  // 0 when the temporary's name still holds the file this replacement
  // made; else its errno, or ESTALE. Where the folder is not held (a
  // replacement dropped after Finish), by the name as walked at the start.
  int CheckSameFile() const noexcept {
    struct stat status {};
    const int found = folder_descriptor_.get() >= 0
                          ? fstatat(folder_descriptor_.get(), TemporaryName(),
                                    &status, AT_SYMLINK_NOFOLLOW)
                          : lstat(temporary_.c_str(), &status);
    if (found != 0) {
      return errno;
    }
    return IsTemporary(status) ? 0 : ESTALE;
  }

  // A character device cannot be replaced; it is written as it is.
  Status StartOnDevice() {
    device_ = true;
    mode_t mode = 0;
    descriptor_ =
        OpenUnblocked(folder_descriptor_.get(), name_, O_WRONLY, &mode);
    folder_descriptor_.Reset();
    if (descriptor_ < 0) {
      const int error = errno;
      if (S_ISSOCK(mode)) {
        return Decided(path_, IoStatus::kAccessDenied, Refusal::kSocket);
      }
      return SystemFailure(path_, error, Refusal::kNotPermitted);
    }
    // Something else took the device's name since it was looked at.
    if (!S_ISCHR(mode)) {
      return Decided(path_, IoStatus::kAccessDenied, RefusalOf(mode));
    }
    MakeBlocking(descriptor_, mode);
    return {};
  }

  // Creates the temporary file from its "XXXXXX" pattern with the signals
  // held, so that the handler knows of it from the moment it exists; one
  // the handler has no room for is removed at once. `*created` is what
  // the new file is, made with `mode` less the mask.
  Status CreateTemporary(mode_t mode, struct stat* created) {
    const std::size_t random_part = temporary_.size() - 6;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      {
        const SignalsHeld held;
        descriptor_ = Retried([&] {
          temporary_.replace(random_part, 6, "XXXXXX");
          return g_system_calls.mkostemp(folder_descriptor_.get(),
                                         temporary_.data() + folder_.size(),
                                         O_CLOEXEC, mode);
        });
        if (descriptor_ < 0) {
          error = errno;
        } else {
          temporary_created_ = true;
          slot_ = RememberTemporary(temporary_);
          if (!slot_) {
            Drop();
          }
        }
      }
      // A full disk may be replaced files not yet let go, waited for with
      // the signals free; then the creation is tried once more.
      if (descriptor_ >= 0 || attempt > 0 || !MadeRoom(error)) {
        break;
      }
    }
    if (descriptor_ >= 0) {
      // What Sync and Commit check the name against once Finish let the
      // descriptor go.
      if (fstat(descriptor_, created) != 0) {
        return SystemFailure(path_, errno);
      }
      temporary_device_ = created->st_dev;
      temporary_inode_ = created->st_ino;
      return {};
    }
    // The handler's table is full: memory the file's bookkeeping lacks,
    // which a replacement alone, once the others are in place, finds.
    if (error == 0) {
      return Decided(path_, IoStatus::kNoMemory);
    }
    // No room for the new file is a full disk, as a write would find it.
    if (error == ENOSPC || error == EDQUOT) {
      return Failure(path_, IoStatus::kNoSpace, error);
    }
    // The folder takes no new file: its permissions or a read-only file
    // system.
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Failure(path_, IoStatus::kAccessDenied, error,
                     Refusal::kFolderTakesNoFile);
    }
    return SystemFailure(path_, error);
  }

  // The writes of every open durable replacement waiting for its sync
  // start before the first wait, so that the file system can put them all
  // in one commit. A replacement alone is synced at once instead. The lock
  // is held through the system calls so that no descriptor goes away under
  // them; readers never wait for it.
  void StartGroupWrites() {
    const std::lock_guard lock(owner_->mutex_);
    const auto waiting = [](const OpenReplacement& file) {
      return file.descriptor_ >= 0 && !file.device_ && !file.synced_ &&
             !file.writes_started_ && file.durability_ == Durability::kDurable;
    };
    bool others = false;
    for (const OpenReplacement* file = owner_->first_open_; file != nullptr;
         file = file->next_) {
      others = others || (file != this && waiting(*file));
    }
    if (!others) {
      return;
    }
    for (OpenReplacement* file = owner_->first_open_; file != nullptr;
         file = file->next_) {
      if (waiting(*file)) {
        (void)g_system_calls.start_writes(file->descriptor_);
        file->writes_started_ = true;
      }
    }
  }

  // Put in place after its own sync: its folder waits for SyncFolders,
  // so that a group's folder is synced once. Without the memory to note
  // it, the folder is synced now.
  // The folder is kept as the descriptor the rename went through, never
  // found again by its path, which a swap since may have given to another.
  void LeaveFolderToSync() {
    bool left = false;
    try {
      const std::lock_guard lock(owner_->mutex_);
      const std::pair<dev_t, ino_t> key(folder_device_, folder_inode_);
      left = owner_->unsynced_folders_.count(key) != 0;
      if (!left) {
        const int copy = fcntl(folder_descriptor_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
          try {
            owner_->unsynced_folders_.emplace(key, copy);
            left = true;
          } catch (const std::bad_alloc&) {
            close(copy);
          }
        }
      }
    } catch (const std::bad_alloc&) {
    }
    if (!left) {
      (void)Retried(
          [&] { return g_system_calls.fsync(folder_descriptor_.get()); });
    }
  }

  Status DeviceFailure(int error) const {
    return Failure(path_, IoStatus::kDeviceError, error);
  }

  const std::string path_;  // as the caller gave it
  const Durability durability_;
  PosixFileSystem* owner_;  // nullptr once the file system dropped it
  OpenReplacement* previous_ = nullptr;
  OpenReplacement* next_ = nullptr;
  std::string folder_;  // the target's, with its final "/"
  std::string name_;    // the target's name in its folder
  // The folder while it is of use, never after Finish, Sync or Commit let
  // it go; its device and inode, to know it again.
  OwnedDescriptor folder_descriptor_;
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
  std::string temporary_;  // the file being written
  dev_t temporary_device_ = 0;
  ino_t temporary_inode_ = 0;
  int descriptor_ = -1;
  bool device_ = false;    // written in place, no temporary file
  bool finished_ = false;  // the descriptor given up until Sync or Commit
  bool ended_ = false;     // committed or dropped: nothing more to do
  bool temporary_created_ = false;
  std::optional<TemporarySlot> slot_;  // the signal handler's
  bool writes_started_ = false;        // by a Sync of the group
  bool synced_ = false;                // by Sync: Commit only renames
  bool replaces_file_ = false;         // an ordinary file had the name
};

// --- PosixFileSystem -------------------------------------------------------

long PosixFileSystem::FirstInFolder(int folder, std::pair<dev_t, ino_t> key) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto known = folder_name_max_.find(key);
        known != folder_name_max_.end()) {
      return known->second;
    }
  }
  long name_max = fpathconf(folder, _PC_NAME_MAX);
  if (name_max <= 0) {
    name_max = NAME_MAX;
  }
  RemoveDeadTemporaries(folder);
  const std::lock_guard lock(mutex_);
  folder_name_max_.emplace(key, name_max);
  return name_max;
}

PosixFileSystem::PosixFileSystem()
    : folders_(std::make_unique<FolderCache>()),
      releaser_(std::make_unique<Releaser>()) {
  OpenStandardDescriptors();
  g_main_thread = pthread_self();
  g_main_thread_known = 1;
  struct sigaction action {};
  action.sa_handler = UndoAndDie;
  // One signal's undoing is never cut short by another's.
  sigemptyset(&action.sa_mask);
  AddStoppingSignals(&action.sa_mask);
  std::vector<int> handled;
  for (const SignalName& stopping : kStoppingSignals) {
    handled.push_back(stopping.number);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    handled.push_back(number);
  }
#endif
  // A fault that something else handles already (a sanitizer) is left to
  // it: its report says more.
  for (const SignalName& fault : kFaultSignals) {
    struct sigaction current {};
    if (sigaction(fault.number, nullptr, &current) == 0 &&
        current.sa_handler == SIG_DFL) {
      handled.push_back(fault.number);
    }
  }
  for (const int signal_number : handled) {
    // One ignored from the start (nohup, a scheduler) stays ignored: the
    // run was asked to go on through it. One that the program around the
    // file system handles itself (a test harness's alarm) stays its own.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) {
      continue;
    }
    const bool taken =
        (current.sa_flags & SA_SIGINFO) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != UndoAndDie);
    if (!taken) {
      sigaction(signal_number, &action, nullptr);
    }
  }
  // A closed pipe or a file size limit becomes an error report, not a
  // silent death that leaves a temporary file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void PosixFileSystem::SetReleasingThreads(int threads) noexcept {
  releaser_->SetThreads(threads);
}

PosixFileSystem::~PosixFileSystem() {
  {
    const std::lock_guard lock(mutex_);
    while (first_open_ != nullptr) {
      first_open_->Drop();
      first_open_->Leave();
    }
  }
  SyncFolders();
  ReleaseLock();
}

Status PosixFileSystem::OpenForReading(const std::string& path,
                                       std::unique_ptr<Reader>* reader) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  auto file = std::make_unique<PosixReader>(path, folders_.get());
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

Status PosixFileSystem::Replace(const std::string& path, Durability durability,
                                std::unique_ptr<Replacement>* replacement) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  auto file = std::make_unique<OpenReplacement>(this, path, durability);
  if (Status status = file->Start(); !status.ok()) {
    return status;
  }
  *replacement = std::move(file);
  return {};
}

namespace {

// One lock file, held: its folder and itself.
struct HeldLock {
  int folder = -1;
  int file = -1;
};

// Lets the handler know of a lock from the moment it is held.
void RememberLock(const HeldLock& lock) noexcept {
  const SignalsHeld held;
  for (LockSlot& slot : g_locks) {
    if (slot.file < 0) {
      slot.folder = lock.folder;
      slot.file = lock.file;
      return;
    }
  }
}

// Removes the name while the lock is still held, then lets it go.
void ReleaseHeldLock(HeldLock& lock) noexcept {
  if (lock.file >= 0) {
    {
      const SignalsHeld held;
      for (LockSlot& slot : g_locks) {
        if (slot.file == lock.file) {
          slot.file = -1;
          slot.folder = -1;
        }
      }
    }
    RemoveLockFile(lock.folder, lock.file);
    close(std::exchange(lock.file, -1));
  }
  if (lock.folder >= 0) {
    close(std::exchange(lock.folder, -1));
  }
}

// The file system cannot lock (NFS without its lock service, one that has
// no flock).
bool CannotLock(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EINVAL;
}

// A lock file that only this user can open: a regular file of its own,
// with no other name. Anything else at the name (a link, another's file, a
// hard link to a file elsewhere) is removed and made anew, never opened
// through.
int OpenLockFile(int folder, struct stat* status) {
  constexpr int kFlags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int file = Retried([&] {
    return g_system_calls.openat(folder, kLockName, kFlags | O_CREAT, 0600);
  });
  if (file >= 0 && fstat(file, status) == 0 && S_ISREG(status->st_mode) &&
      status->st_uid == geteuid() && status->st_nlink == 1) {
    return file;
  }
  if (file >= 0) {
    close(file);
  } else if (errno != ELOOP) {
    return -1;
  }
  if (unlinkat(folder, kLockName, 0) != 0 && errno != ENOENT) {
    return -1;
  }
  file = Retried([&] {
    return g_system_calls.openat(folder, kLockName, kFlags | O_CREAT | O_EXCL,
                                 0600);
  });
  if (file >= 0 && fstat(file, status) != 0) {
    const int error = errno;
    close(file);
    errno = error;
    return -1;
  }
  return file;
}

// Takes the lock file of `folder` ("" for the current one; `shown` in a
// status). kOk with nothing held where the file system cannot lock.
Status TakeLock(const std::string& folder, const std::string& shown,
                HeldLock* lock) {
  const std::string lock_path = folder + kLockName;
  lock->folder = Retried([&] {
    return g_system_calls.open(folder.empty() ? "." : folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (lock->folder < 0) {
    return SystemFailure(shown, errno);
  }
  // Another run that removes a file it found wanting, or one ending, may
  // take the name from under the file just locked: then again, a few
  // times.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat opened {};
    const int file = OpenLockFile(lock->folder, &opened);
    if (file < 0) {
      if (errno == EEXIST) {
        continue;
      }
      const int error = errno;
      ReleaseHeldLock(*lock);
      return SystemFailure(lock_path, error);
    }
    if (Retried([&] {
          return g_system_calls.flock(file, LOCK_EX | LOCK_NB);
        }) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        close(file);
        ReleaseHeldLock(*lock);
        return Failure(shown, IoStatus::kLocked, error);
      }
      // Runs there go on unlocked, as they always did, rather than never
      // running at all; the file made for nothing goes.
      RemoveLockFile(lock->folder, file);
      close(file);
      ReleaseHeldLock(*lock);
      if (CannotLock(error)) {
        return {};
      }
      return SystemFailure(lock_path, error);
    }
    struct stat named {};
    if (fstatat(lock->folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      lock->file = file;
      RememberLock(*lock);
      return {};
    }
    close(file);
  }
  ReleaseHeldLock(*lock);
  return Decided(shown, IoStatus::kLocked);
}

// The folder that "COUNT" in the current folder is a link into, when that
// is another folder than the current one.
std::optional<std::string> CountFolderElsewhere() {
  constexpr const char* kCount = "COUNT";
  struct stat link {};
  if (lstat(kCount, &link) != 0 || !S_ISLNK(link.st_mode)) {
    return std::nullopt;
  }
  std::string target;
  if (!FinalTarget(kCount, kCount, &target).ok()) {
    return std::nullopt;  // the run refuses "COUNT" itself
  }
  const std::string folder = FolderOf(target);
  struct stat here {};
  struct stat there {};
  if (folder.empty() || stat(".", &here) != 0 ||
      stat(folder.c_str(), &there) != 0 || !S_ISDIR(there.st_mode) ||
      (here.st_dev == there.st_dev && here.st_ino == there.st_ino)) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

Status PosixFileSystem::LockWorkingFolder() {
  if (locked_) {
    return {};
  }
  HeldLock here;
  if (Status status = TakeLock("", "", &here); !status.ok()) {
    return status;
  }
  HeldLock there;
  if (const std::optional<std::string> folder = CountFolderElsewhere()) {
    if (Status status = TakeLock(*folder, *folder, &there); !status.ok()) {
      ReleaseHeldLock(here);
      return status;
    }
  }
  lock_folders_ = {here.folder, there.folder};
  lock_files_ = {here.file, there.file};
  locked_ = true;
  return {};
}

Status PosixFileSystem::ProbeReplace(const std::string& path) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  WriteTarget examined;
  if (Status status = ExamineWriteTarget(path, &examined, folders_.get());
      !status.ok()) {
    return status;
  }
  const int folder = examined.walked.folder.get();
  if (examined.exists && S_ISCHR(examined.existing.st_mode)) {
    if (faccessat(folder, examined.walked.name.c_str(), W_OK, AT_EACCESS) !=
        0) {
      return SystemFailure(path, errno, Refusal::kNotPermitted);
    }
    return {};
  }
  // The temporary needs a folder that takes a new file.
  if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return Failure(path, StatusOf(errno), errno, Refusal::kFolderTakesNoFile);
  }
  return {};
}

Status PosixFileSystem::OpenScratch(const std::string& path,
                                    std::unique_ptr<ScratchFile>* scratch) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  auto file =
      std::make_unique<PosixScratch>(path, folders_.get(), releaser_.get());
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *scratch = std::move(file);
  return {};
}

Status PosixFileSystem::EnterFolder(const std::string& path) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  // The link rule holds here too: a folder link another user planted
  // would take every later write elsewhere.
  Walked walked;
  if (Status status = Walk(path, SystemPath(path), true, &walked);
      !status.ok()) {
    return status;
  }
#ifdef O_PATH
  constexpr int kLookOnly = O_PATH;  // search permission is enough
#else
  constexpr int kLookOnly = O_RDONLY;
#endif
  const OwnedDescriptor folder(Retried([&] {
    return g_system_calls.openat(
        walked.folder.get(), walked.name.c_str(),
        kLookOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  }));
  if (folder.get() < 0 || fchdir(folder.get()) != 0) {
    const int error = errno;
    return SystemFailure(
        path, error, error == EACCES ? Refusal::kNotPermitted : Refusal::kNone);
  }
  folders_->RetireRelative();
  return {};
}

void PosixFileSystem::ReleaseLock() noexcept {
  for (std::size_t i = 0; i < lock_files_.size(); ++i) {
    HeldLock lock{std::exchange(lock_folders_[i], -1),
                  std::exchange(lock_files_[i], -1)};
    ReleaseHeldLock(lock);
  }
  locked_ = false;
}

Status PosixFileSystem::SyncAll(std::span<Replacement* const> files,
                                std::size_t* failed) {
  const auto one_by_one = [&] { return FileSystem::SyncAll(files, failed); };
  if (files.size() < kOneSyncForGroupsOf) {
    return one_by_one();
  }
  // A file of another file system, or one this cannot sync whole (a
  // device, a scratch file, one still open or synced already), takes its
  // own Sync; so does a group spread over file systems.
  auto* first = dynamic_cast<OpenReplacement*>(files.front());
  for (Replacement* const file : files) {
    const auto* mine = dynamic_cast<const OpenReplacement*>(file);
    if (mine == nullptr || !mine->AwaitsGroupSync(this) ||
        mine->Device() != first->Device()) {
      return one_by_one();
    }
  }
  int error = 0;
  const int folder = first->FolderForSync(&error);
  struct stat folder_status {};
  if (folder >= 0 && fstat(folder, &folder_status) != 0) {
    error = errno;
  }
  if (error == 0 && folder_status.st_dev != first->Device()) {
    return one_by_one();
  }
  if (error == 0 &&
      Retried([&] { return g_system_calls.syncfs(folder); }) != 0) {
    error = errno;
    if (error == ENOSYS) {
      return one_by_one();
    }
  }
  if (error != 0) {
    (void)releaser_->MadeRoomFor(error);  // for the run's next try
    *failed = 0;
    return SystemFailure(first->path(), error);
  }
  for (Replacement* const file : files) {
    static_cast<OpenReplacement*>(file)->SyncedWithFileSystem();
  }
  return {};
}

PathKind PosixFileSystem::KindOf(const std::string& path) {
  Walked walked;
  const Status status =
      Walk(path, SystemPath(path), false, &walked, folders_.get());
  if (!status.ok()) {
    return status.system_error == ENOENT ? PathKind::kMissing
                                         : PathKind::kOther;
  }
  struct stat found {};
  if (walked.last_known) {
    if (!walked.last_exists) {
      return walked.through_link ? PathKind::kOther : PathKind::kMissing;
    }
    found = walked.last;
  } else if (fstatat(walked.folder.get(), walked.name.c_str(), &found,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && !walked.through_link ? PathKind::kMissing
                                                   : PathKind::kOther;
  }
  // A file reached through a folder's link is no file named directly, and
  // one with a second name may be a file the run writes ("COUNT", written
  // in place) under another name.
  return S_ISREG(found.st_mode) && found.st_nlink == 1 && !walked.through_link
             ? PathKind::kFile
             : PathKind::kOther;
}

void PosixFileSystem::SyncFolders() noexcept {
  std::map<std::pair<dev_t, ino_t>, int> folders;
  {
    const std::lock_guard lock(mutex_);
    folders.swap(unsynced_folders_);
  }
  for (const auto& folder : folders) {
    const int descriptor = folder.second;
    // The rename is in place either way; this only hastens it to disk.
    (void)Retried([&] { return g_system_calls.fsync(descriptor); });
    close(descriptor);
  }
}

PathFacts PosixFileSystem::Inspect(const std::string& path) {
  const std::string system_path = path.empty() ? "." : SystemPath(path);
  // Links are followed as the opens follow them, so that the facts are
  // those of what the run met: a link it refused is described itself.
  std::string target;
  const Status followed = FinalTarget(path, system_path, &target);
  PathFacts facts;
  if (followed.refusal == Refusal::kForeignLink) {
    facts.exists = true;
    return facts;
  }
  struct stat status {};
  if (!followed.ok() || lstat(target.c_str(), &status) != 0) {
    return {};
  }
  facts.exists = true;
  facts.folder = S_ISDIR(status.st_mode);
  // The same tests Replace makes: a file with no write bit is read-only
  // even for root; a folder must take new files.
  const bool read_only = !facts.folder && (status.st_mode & 0222) == 0;
  const int wanted = facts.folder ? W_OK | X_OK : W_OK;
  int access = EACCES;
  if (!read_only) {
    access = faccessat(AT_FDCWD, target.c_str(), wanted, AT_EACCESS) == 0
                 ? 0
                 : errno;
  }
  facts.writable = access == 0;
  // Who else may, by the bits, where the bits are what refused this user
  // (not a read-only file system, nor an immutable file): a folder takes
  // a new file from whoever may write and search it.
  if (access == EACCES) {
    const mode_t owner_bits = facts.folder ? S_IWUSR | S_IXUSR : S_IWUSR;
    const mode_t group_bits = facts.folder ? S_IWGRP | S_IXGRP : S_IWGRP;
    if ((status.st_mode & owner_bits) == owner_bits) {
      facts.writing_owner = UserName(status.st_uid);
    }
    if ((status.st_mode & group_bits) == group_bits) {
      facts.writing_group = GroupName(status.st_gid);
    }
  }
  return facts;
}

std::vector<std::string> PosixFileSystem::FolderNames(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(
      opendir(path.empty() ? "." : SystemPath(path).c_str()), closedir);
  if (folder == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

// --- PosixConsole ------------------------------------------------------------

namespace {

Status ConsoleStatus(int error) {
  return error == 0 ? Status() : Failure("", IoStatus::kDeviceError, error);
}

}  // namespace

Status PosixConsole::Write(std::string_view bytes) {
  return ConsoleStatus(WriteAll(STDOUT_FILENO, bytes));
}

Status PosixConsole::WriteError(std::string_view bytes) {
  return ConsoleStatus(WriteAll(STDERR_FILENO, bytes));
}

void PosixConsole::ClearScreen() {
  // Through the terminal itself: the standard output, redirected or not,
  // gets nothing.
  const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    return;
  }
  constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
  // A screen left uncleared is no failure of the run.
  (void)WriteAll(terminal, kHomeAndClear);
  close(terminal);
}

void PosixConsole::SetStopNote(std::string_view note) noexcept {
  const std::size_t length = std::min(note.size(), kMaxStopNote);
  const int unread = g_stop_note_read != 0 ? 0 : 1;
  StopNote& next = g_stop_notes[static_cast<std::size_t>(unread)];
  std::memcpy(next.text.data(), note.data(), length);
  next.length = static_cast<std::sig_atomic_t>(length);
  // The note whole before the handler may turn to it.
  std::atomic_signal_fence(std::memory_order_release);
  g_stop_note_read = unread;
}

bool PosixConsole::IsTerminal() {
  return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

bool PosixConsole::OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void PosixConsole::WaitForKey() {
  // Long enough for keys still in flight to arrive and be discarded.
  const timespec pause = {0, 200'000'000};
  nanosleep(&pause, nullptr);
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  g_saved_terminal = saved;
  g_terminal_saved = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  g_terminal_saved = 0;
}

// --- PosixClock --------------------------------------------------------------

std::chrono::year_month_day PosixClock::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace dirhead
