#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"
#include "platform/stop_line.h"

namespace dirhead::posix {
namespace {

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
// two buffers: KeepStopNote writes the one the handler does not read, then
// makes it the one read, so that a note is never read half written and no
// signal need be held for it.
struct StopNote {
  std::array<char, kMaxStopNote> text{};
  volatile std::sig_atomic_t length = 0;
};
std::array<StopNote, 2> g_stop_notes;
volatile std::sig_atomic_t g_stop_note_read = 0;

// The lock files the run holds, each as its folder's descriptor and its
// own, which the handler removes as the lock's release would.
struct LockSlot {
  volatile std::sig_atomic_t folder = -1;
  volatile std::sig_atomic_t file = -1;
};
std::array<LockSlot, 8> g_locks;

volatile std::sig_atomic_t g_terminal_saved = 0;
termios g_saved_terminal{};

// The thread whose held signals guard the tables above; a signal that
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

// The stop line on the standard error, with write(2) alone.
void WriteStopLine(int signal_number) noexcept {
  const char* name = nullptr;
  for (const SignalName& known : kStoppingSignals) {
    name = known.number == signal_number ? known.name : name;
  }
  for (const SignalName& known : kFaultSignals) {
    name = known.number == signal_number ? known.name : name;
  }
  std::array<char, kStopCauseCapacity> numbered;
  std::string_view cause;
  if (name != nullptr) {
    cause = name;
  } else {
    // A real-time signal, by its place after SIGRTMIN, or any other by
    // its number.
#ifdef SIGRTMIN
    if (signal_number >= SIGRTMIN) {
      cause = std::string_view(
          numbered.data(),
          NumberedCause("SIGRTMIN+",
                        static_cast<unsigned>(signal_number - SIGRTMIN),
                        numbered));
    } else
#endif
    {
      cause = std::string_view(
          numbered.data(),
          NumberedCause("signal ", static_cast<unsigned>(signal_number),
                        numbered));
    }
  }
  const StopNote& note = g_stop_notes[g_stop_note_read != 0 ? 1 : 0];
  std::array<char, kStopLineCapacity> line;
  const std::size_t length = BuildStopLine(
      cause,
      std::string_view(note.text.data(), static_cast<std::size_t>(note.length)),
      line);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t step =
        write(STDERR_FILENO, line.data() + written, length - written);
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

}  // namespace

void InstallStopHandlers() noexcept {
  g_main_thread = pthread_self();
  g_main_thread_known = 1;
  struct sigaction action {};
  action.sa_handler = UndoAndDie;
  // One signal's undoing is never cut short by another's.
  sigemptyset(&action.sa_mask);
  AddStoppingSignals(&action.sa_mask);
  // Each disposition is set and the one it replaces read back in one call;
  // one that is to stay is put back. Meanwhile the stopping signals are
  // held, so that none meets the handler where it is not to stay: an
  // ignored one that comes is dropped once ignored again. The faults,
  // which are never held, come only from outside in that moment, and end
  // the run either way.
  const SignalsHeld held;
  const auto install = [&](int signal_number, bool fault) {
    struct sigaction previous {};
    if (sigaction(signal_number, &action, &previous) != 0) {
      return;
    }
    // A fault that something else handles already (a sanitizer) is left
    // to it: its report says more. A stopping signal ignored from the start
    // (nohup, a scheduler) stays ignored: the run was asked to go on
    // through it; one that the program around the file system handles
    // itself (a test harness's alarm) stays its own.
    const bool taken = fault ? previous.sa_handler != SIG_DFL &&
                                   previous.sa_handler != UndoAndDie
                             : (previous.sa_flags & SA_SIGINFO) != 0 ||
                                   (previous.sa_handler != SIG_DFL &&
                                    previous.sa_handler != UndoAndDie);
    if (taken) {
      sigaction(signal_number, &previous, nullptr);
    }
  };
  for (const SignalName& stopping : kStoppingSignals) {
    install(stopping.number, false);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    install(number, false);
  }
#endif
  for (const SignalName& fault : kFaultSignals) {
    install(fault.number, true);
  }
  // A closed pipe or a file size limit becomes an error report, not a
  // silent death that leaves a temporary file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

SignalsHeld::SignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  AddStoppingSignals(&held);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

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

void ForgetTemporary(const TemporarySlot& slot) noexcept {
  if (slot.long_path) {
    g_long_temporaries[slot.index].in_use = 0;
  } else {
    g_short_temporaries[slot.index].in_use = 0;
  }
}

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

void KeepStopNote(std::string_view note) noexcept {
  const std::size_t length = std::min(note.size(), kMaxStopNote);
  const int unread = g_stop_note_read != 0 ? 0 : 1;
  StopNote& next = g_stop_notes[static_cast<std::size_t>(unread)];
  std::memcpy(next.text.data(), note.data(), length);
  next.length = static_cast<std::sig_atomic_t>(length);
  // The note whole before the handler may turn to it.
  std::atomic_signal_fence(std::memory_order_release);
  g_stop_note_read = unread;
}

void RememberTerminal(const termios& saved) noexcept {
  g_saved_terminal = saved;
  g_terminal_saved = 1;
}

void ForgetTerminal() noexcept { g_terminal_saved = 0; }

void RemoveLockFile(int folder, int file) noexcept {
  struct stat held {};
  struct stat named {};
  if (fstat(file, &held) == 0 &&
      fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    unlinkat(folder, kLockName, 0);
  }
}

// The file is the slot's flag: set last and cleared first, so that a
// handler that interrupts either never takes a folder without its file,
// and nothing need be held.
void RememberLock(int folder, int file) noexcept {
  for (LockSlot& slot : g_locks) {
    if (slot.file < 0) {
      slot.folder = folder;
      std::atomic_signal_fence(std::memory_order_release);
      slot.file = file;
      return;
    }
  }
}

void ForgetLock(int file) noexcept {
  for (LockSlot& slot : g_locks) {
    if (slot.file == file) {
      slot.file = -1;
      std::atomic_signal_fence(std::memory_order_release);
      slot.folder = -1;
    }
  }
}

}  // namespace dirhead::posix
