// The console control events that stop a run: Ctrl+C, Ctrl+Break, closing
// the console, logging off and shutting down. Each removes the temporary
// files of uncommitted replacements, tells the standard error "dirhead:
// stopped by <event>; <note>" and ends the process with
// STATUS_CONTROL_C_EXIT. This header names no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_STOP_SIGNALS_H_
#define DIRHEAD_PLATFORM_WINDOWS_STOP_SIGNALS_H_

#include <string_view>

namespace dirhead {

// For tests: the console control handler itself. For CTRL_C_EVENT,
// CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and
// CTRL_SHUTDOWN_EVENT it ends the process as above, the line naming the
// event (and no "; " when there is no note); for any other event it
// returns false and does nothing.
bool HandleConsoleEvent(unsigned long event);

namespace windows {

// The console control handler, installed while this object lives.
class StopHandler {
 public:
  // Installs the handler, which runs on a thread of its own while the run
  // goes on.
  StopHandler();
  // Removes it: a replacement that outlives it is no longer undone by
  // Ctrl+C.
  ~StopHandler();
  StopHandler(const StopHandler&) = delete;
  StopHandler& operator=(const StopHandler&) = delete;
};

// Keeps `note` (its first 1024 bytes) in a fixed buffer, which the handler
// reads without taking memory; "" leaves the line with no note. A note
// staged is dropped. Safe from any thread, also while the handler runs.
void SetStopNote(std::string_view note) noexcept;

// Keeps `note` as SetStopNote would, for the handler to read only once a
// StopNoteHeld puts it in place with the header it tells of.
void StageStopNote(std::string_view note) noexcept;

// Holds the note while it lives, so that the handler, on its own thread,
// reads it neither before nor during what is done meanwhile (a header
// moved into place), only after.
class StopNoteHeld {
 public:
  StopNoteHeld() noexcept;
  ~StopNoteHeld();
  StopNoteHeld(const StopNoteHeld&) = delete;
  StopNoteHeld& operator=(const StopNoteHeld&) = delete;

  // The note staged, if any, is the one read from now on.
  void PutStaged() noexcept;
  // The note staged is dropped: its header was not put in place.
  void DropStaged() noexcept;
};

}  // namespace windows
}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_STOP_SIGNALS_H_
