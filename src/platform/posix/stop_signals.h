// What a signal that stops the run must undo, and the handler that undoes
// it: a run stopped from outside, or by a fault of its own, leaves no
// temporary file, no lock file and no terminal without echo, says on the
// standard error what stopped it, and ends by that signal. The handler
// may only use what is safe in a signal handler, so what it undoes is
// kept here in fixed tables that the rest of the platform fills.
#ifndef DIRHEAD_PLATFORM_POSIX_STOP_SIGNALS_H_
#define DIRHEAD_PLATFORM_POSIX_STOP_SIGNALS_H_

#include <sys/types.h>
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
// faults SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP) removes
// the temporaries and the lock files, restores the terminal, writes the stop
// line (see platform/stop_line.h) with the note last kept, and ends the
// process by that signal. A signal the process was started with ignored stays
// ignored, one that the program around the file system handles itself stays
// its own, and a fault signal that already has a handler (a sanitizer's)
// keeps it. SIGPIPE and SIGXFSZ are ignored, so that the failed write is
// reported instead. The calling thread is the one whose held signals guard
// the tables below: a stopping signal that lands on another thread is passed
// on to it, and so is a fault signal another process sent; a fault of the
// process itself is undone on the thread it lands on. Never fails.
void InstallStopHandlers() noexcept;

// Holds every signal the handler takes back on this thread for as long as
// it lives (the faults too: one sent from outside waits, while a fault of
// this thread meanwhile would end the process as by default, so only a few
// calls are held), so that what a step changes and what the handler tells
// of it go together; an exception passing through puts them back too.
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// The handler's slot of a temporary, in its table.
struct TemporarySlot {
  std::size_t index = 0;
};

// The longest name of a temporary the handler keeps.
inline constexpr std::size_t kMaxTemporaryName = 255;

// Lets the handler know of a temporary about to be made in `folder` (a
// descriptor the caller keeps open until ForgetTemporary) under `name`,
// whose last six bytes the creation chooses: it makes the name in the
// slot's own copy (SlotName), so that from before the file exists a
// stopping signal removes what is at that name in that folder, if it is a
// regular file of this user's with one name, and once MadeTemporary says
// which file it is, that file alone. Called on the thread that installed
// the handler; nothing need be held. Nothing when kMaxReplacementsAtOnce
// temporaries are known already, or for a name longer than
// kMaxTemporaryName.
std::optional<TemporarySlot> RememberTemporary(int folder,
                                               std::string_view name) noexcept;

// The slot's copy of the name, which the creation fills in where it stands.
char* SlotName(const TemporarySlot& slot) noexcept;

// The temporary is made: it is the file of `device` and `inode`.
void MadeTemporary(const TemporarySlot& slot, dev_t device,
                   ino_t inode) noexcept;

// The handler forgets the temporary of `slot`, which is gone or no longer
// a temporary, before its folder's descriptor may go.
void ForgetTemporary(const TemporarySlot& slot) noexcept;

// For tests: the temporary files that a stopping signal would remove now,
// each by the path its folder has now.
std::vector<std::string> PendingTemporaries();

// The note a stopping signal adds to its line: at most kMaxStopNote bytes
// of `note` are kept, where the handler reads them, and a note staged is
// dropped. Never fails, and never holds the signals: a note is never read
// half written.
void KeepStopNote(std::string_view note) noexcept;

// The note for when the next header is in place: kept as KeepStopNote
// keeps it, but read by the handler only once PutStagedStopNote says so.
void StageStopNote(std::string_view note) noexcept;

// The header is in place: the note staged, if any, is the one read from
// now on. Called with the signals held, right after the rename, so that a
// stop sees both or neither.
void PutStagedStopNote() noexcept;

// The header was not put in place: the note staged is dropped.
void DropStagedStopNote() noexcept;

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
