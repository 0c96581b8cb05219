// What a signal that stops the run must undo, and the handler that undoes
// it: a run stopped from outside, or by a fault of its own, leaves no
// temporary file, no lock file and no terminal without echo, says on the
// standard error what stopped it, and ends by that signal. The handler
// may only use what is safe in a signal handler, so what it undoes is
// kept here in fixed tables that the rest of the platform fills.
#ifndef DIRHEAD_PLATFORM_POSIX_STOP_SIGNALS_H_
#define DIRHEAD_PLATFORM_POSIX_STOP_SIGNALS_H_

#include <termios.h>
#include <csignal>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead::posix {

// Installs the handler (again for every file system made): every signal that
// ends a process by default (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1/2, the
// timers', SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time ones, and the
// faults SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) removes the
// temporaries and the lock files, restores the terminal, writes the stop line
// (see platform/stop_line.h) with the note last kept, and ends the process by
// that signal. A signal the process was started with ignored stays ignored, one
// that the program around the file system handles itself stays its own, and a
// fault signal that already has a handler (a sanitizer's) keeps it. SIGPIPE and
// SIGXFSZ are ignored, so that the failed write is reported instead. The
// calling thread is the one whose held signals guard the tables below: a
// stopping signal that lands on another thread is passed on to it. Never fails.
void InstallStopHandlers() noexcept;

// Holds the stopping signals back on this thread for as long as it lives
// (never the faults, which cannot be held), so that the handler never sees
// a half-written entry nor a temporary it does not know of yet; an
// exception passing through puts them back too.
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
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

// Lets the handler know of the temporary at `path` (whole, as unlink
// takes it). Called with the signals held, so that the temporary is known
// from the moment it exists. kMaxReplacementsAtOnce paths shorter than
// 252 bytes fit, and 16 longer ones up to the longest path; nothing when
// the slots for its length are all taken.
std::optional<TemporarySlot> RememberTemporary(
    const std::string& path) noexcept;

// The handler forgets the temporary of `slot`: one flag cleared, so that
// it sees the slot in use or free, never half of either, and nothing need
// be held.
void ForgetTemporary(const TemporarySlot& slot) noexcept;

// For tests: the temporary files that a stopping signal would remove now.
std::vector<std::string> PendingTemporaries();

// The note a stopping signal adds to its line: at most kMaxStopNote bytes
// of `note` are kept, where the handler reads them. Never fails, and never
// holds the signals: a note is never read half written.
void KeepStopNote(std::string_view note) noexcept;

// The terminal settings the handler puts back should a signal stop the
// run while the terminal is changed (echo off), and their end.
void RememberTerminal(const termios& saved) noexcept;
void ForgetTerminal() noexcept;

// The name of the run's lock file in each folder it locks.
inline constexpr const char* kLockName = ".dirhead.lock";

// Removes the lock file's name from `folder` (a descriptor) while `file`,
// its locked descriptor, is held, and only while the name is still that
// file's. Async-signal-safe: the handler's and the lock's own.
void RemoveLockFile(int folder, int file) noexcept;

// Lets the handler know of a lock from the moment it is held: `file` is
// its descriptor, `folder` that of its folder. At most 8 at once.
void RememberLock(int folder, int file) noexcept;

// The handler forgets the lock of `file`.
void ForgetLock(int file) noexcept;

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_STOP_SIGNALS_H_
