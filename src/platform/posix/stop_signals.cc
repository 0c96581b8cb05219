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
#include <string>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"
#include "platform/stop_line.h"

namespace dirhead::posix {
namespace {

// A slot of the handler's table: what it is in, the descriptor of the
// folder the temporary is made in, the file once made, and its name. The
// state is set last and cleared first, so that the handler never takes a
// slot half filled in.
enum SlotState : int {
  kFree = 0,
  kBeingMade = 1,  // the name is being chosen, or the file just made
  kMade = 2,       // the file of `device` and `inode`
};
struct PendingTemporary {
  std::atomic<int> state{kFree};
  int folder = 0;  // meaningful only while the slot is not free
  dev_t device = 0;
  ino_t inode = 0;
  std::array<char, kMaxTemporaryName + 1> name{};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler reads the slots' states");

// As many slots as the file system promises to take at once. Only the
// slots used are ever touched, so a run of a few headers costs a page.
constexpr auto kTemporaries = static_cast<std::size_t>(kMaxReplacementsAtOnce);
std::array<PendingTemporary, kTemporaries> g_temporaries;

// Where the search for a free slot starts: after the one last taken, so
// that a group filling the table does not search it from the start each
// time. Used on the thread that replaces files.
std::size_t g_next_temporary = 0;

// The note a stopping signal adds to its line on the standard error, in
// two buffers: KeepStopNote writes the one the handler does not read, then
// makes it the one read, so that a note is never read half written and no
// signal need be held for it. A staged note waits in the buffer not read
// until PutStagedStopNote makes it the one read.
struct StopNote {
  std::array<char, kMaxStopNote> text{};
  volatile std::sig_atomic_t length = 0;
};
std::array<StopNote, 2> g_stop_notes;
volatile std::sig_atomic_t g_stop_note_read = 0;
volatile std::sig_atomic_t g_stop_note_staged = 0;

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

// The signals of a fault in the process itself. A fault of a thread is
// undone on the thread it lands on, which cannot go on; one sent from
// outside is passed on as a stopping signal is. They are held only for a
// few calls (SignalsHeld): a fault of the thread meanwhile ends the process
// as by default.
constexpr SignalName kFaultSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
#ifdef SIGSYS
    {SIGSYS, "SIGSYS"},
#endif
#ifdef SIGTRAP
    {SIGTRAP, "SIGTRAP"},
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

// The faults and the stopping signals.
void AddHeldSignals(sigset_t* set) noexcept {
  AddStoppingSignals(set);
  for (const SignalName& fault : kFaultSignals) {
    sigaddset(set, fault.number);
  }
}

// Removes the temporaries, each from the folder it was made in, by the
// descriptor held for it: whatever has become of the folder's path, and
// only the file made (or, while it is being made, only a file of this
// user's), so that nobody's file is removed in its stead.
void RemoveTemporaries() noexcept {
  const uid_t user = geteuid();
  for (const PendingTemporary& temporary : g_temporaries) {
    const int state = temporary.state.load(std::memory_order_acquire);
    struct stat found {};
    if (state == kFree || fstatat(temporary.folder, temporary.name.data(),
                                  &found, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    const bool made = state == kMade
                          ? found.st_dev == temporary.device &&
                                found.st_ino == temporary.inode
                          : S_ISREG(found.st_mode) && found.st_uid == user &&
                                found.st_nlink == 1;
    if (made) {
      unlinkat(temporary.folder, temporary.name.data(), 0);
    }
  }
}

void UndoAndDie(int signal_number, siginfo_t* info, void* /*context*/) {
  // A fault signal that another process sent is no fault of this thread.
  const bool fault =
      IsFault(signal_number) &&
      !(info != nullptr &&
        (info->si_code == SI_USER || info->si_code == SI_QUEUE) &&
        info->si_pid != getpid());
  if (!fault && g_main_thread_known != 0 &&
      pthread_equal(pthread_self(), g_main_thread) == 0) {
    const int saved_errno = errno;
    pthread_kill(g_main_thread, signal_number);
    errno = saved_errno;
    return;
  }
  RemoveTemporaries();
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

}  // namespace

void InstallStopHandlers() noexcept {
  g_main_thread = pthread_self();
  g_main_thread_known = 1;
  struct sigaction action {};
  action.sa_sigaction = UndoAndDie;
  action.sa_flags = SA_SIGINFO;
  // One signal's undoing is never cut short by another's.
  sigemptyset(&action.sa_mask);
  AddHeldSignals(&action.sa_mask);
  // Each disposition is set and the one it replaces read back in one call;
  // one that is to stay is put back. Meanwhile the signals are held, so
  // that none meets the handler where it is not to stay: an ignored one
  // that comes is dropped once ignored again.
  const SignalsHeld held;
  const auto install = [&](int signal_number) {
    struct sigaction previous {};
    if (sigaction(signal_number, &action, &previous) != 0) {
      return;
    }
    // A fault that something else handles already (a sanitizer) is left
    // to it: its report says more. A stopping signal ignored from the start
    // (nohup, a scheduler) stays ignored: the run was asked to go on
    // through it; one that the program around the file system handles
    // itself (a test harness's alarm) stays its own.
    const bool info = (previous.sa_flags & SA_SIGINFO) != 0;
    const bool ours = info && previous.sa_sigaction == UndoAndDie;
    if (!ours && (info || previous.sa_handler != SIG_DFL)) {
      sigaction(signal_number, &previous, nullptr);
    }
  };
  for (const SignalName& stopping : kStoppingSignals) {
    install(stopping.number);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    install(number);
  }
#endif
  for (const SignalName& fault : kFaultSignals) {
    install(fault.number);
  }
  // A closed pipe or a file size limit becomes an error report, not a
  // silent death that leaves a temporary file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

SignalsHeld::SignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  AddHeldSignals(&held);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<TemporarySlot> RememberTemporary(int folder,
                                               std::string_view name) noexcept {
  if (name.size() > kMaxTemporaryName) {
    return std::nullopt;
  }
  for (std::size_t step = 0; step < g_temporaries.size(); ++step) {
    const std::size_t index = (g_next_temporary + step) % g_temporaries.size();
    PendingTemporary& temporary = g_temporaries[index];
    if (temporary.state.load(std::memory_order_relaxed) == kFree) {
      temporary.folder = folder;
      std::memcpy(temporary.name.data(), name.data(), name.size());
      temporary.name[name.size()] = '\0';
      temporary.state.store(kBeingMade, std::memory_order_release);
      g_next_temporary = (index + 1) % g_temporaries.size();
      return TemporarySlot{index};
    }
  }
  return std::nullopt;
}

char* SlotName(const TemporarySlot& slot) noexcept {
  return g_temporaries[slot.index].name.data();
}

void MadeTemporary(const TemporarySlot& slot, dev_t device,
                   ino_t inode) noexcept {
  PendingTemporary& temporary = g_temporaries[slot.index];
  temporary.device = device;
  temporary.inode = inode;
  temporary.state.store(kMade, std::memory_order_release);
}

void ForgetTemporary(const TemporarySlot& slot) noexcept {
  g_temporaries[slot.index].state.store(kFree, std::memory_order_release);
}

std::vector<std::string> PendingTemporaries() {
  std::vector<std::string> paths;
  for (const PendingTemporary& temporary : g_temporaries) {
    if (temporary.state.load(std::memory_order_acquire) == kFree) {
      continue;
    }
    std::array<char, kMaxPath> folder{};
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(temporary.folder)).c_str(),
                 folder.data(), folder.size() - 1);
    paths.push_back((length > 0 ? std::string(folder.data(),
                                              static_cast<std::size_t>(length))
                                : std::string("?")) +
                    "/" + temporary.name.data());
  }
  return paths;
}

namespace {

// The note into the buffer the handler does not read; its index.
std::size_t WriteUnreadNote(std::string_view note) noexcept {
  const std::size_t length = std::min(note.size(), kMaxStopNote);
  const std::size_t unread = g_stop_note_read != 0 ? 0 : 1;
  StopNote& next = g_stop_notes[unread];
  std::memcpy(next.text.data(), note.data(), length);
  next.length = static_cast<std::sig_atomic_t>(length);
  // The note whole before the handler may turn to it.
  std::atomic_signal_fence(std::memory_order_release);
  return unread;
}

}  // namespace

void KeepStopNote(std::string_view note) noexcept {
  g_stop_note_staged = 0;
  g_stop_note_read = static_cast<std::sig_atomic_t>(WriteUnreadNote(note));
}

void StageStopNote(std::string_view note) noexcept {
  g_stop_note_staged = 0;
  (void)WriteUnreadNote(note);
  g_stop_note_staged = 1;
}

void PutStagedStopNote() noexcept {
  if (g_stop_note_staged != 0) {
    g_stop_note_staged = 0;
    g_stop_note_read = g_stop_note_read != 0 ? 0 : 1;
  }
}

void DropStagedStopNote() noexcept { g_stop_note_staged = 0; }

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
