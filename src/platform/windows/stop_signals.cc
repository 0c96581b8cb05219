#include "platform/windows/stop_signals.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/stop_line.h"
#include "platform/windows/temporaries.h"
#include "platform/windows/win32.h"

namespace dirhead {
namespace windows {
namespace {

// What the standard error is told of a stop, after the event's name: kept
// in a fixed buffer, so that the handler needs no memory, behind a flag
// that both sides hold only while they copy.
struct StopNote {
  std::atomic_flag busy;
  std::size_t size = 0;
  char bytes[kMaxStopNote] = {};
  // The note for the header being put in place, while `staged`.
  bool staged = false;
  std::size_t staged_size = 0;
  char staged_bytes[kMaxStopNote] = {};
};
StopNote g_stop_note;

void HoldStopNote() noexcept {
  while (g_stop_note.busy.test_and_set(std::memory_order_acquire)) {
    YieldProcessor();
  }
}

void ReleaseStopNote() noexcept {
  g_stop_note.busy.clear(std::memory_order_release);
}

// The event's name; "" for an event that stops no run.
std::string_view EventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return {};
  }
}

BOOL WINAPI UndoAndEnd(DWORD event) {
  const std::string_view event_name = EventName(event);
  if (event_name.empty()) {
    return FALSE;
  }
  DeleteTemporariesForGood();
  // After the undoing, so that whoever reads it finds the folder as the
  // run leaves it.
  char line[kStopLineCapacity];
  HoldStopNote();
  const std::size_t length = BuildStopLine(
      event_name, std::string_view(g_stop_note.bytes, g_stop_note.size), line);
  ReleaseStopNote();
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length),
            &written, nullptr);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

StopHandler::StopHandler() { SetConsoleCtrlHandler(UndoAndEnd, TRUE); }

StopHandler::~StopHandler() { SetConsoleCtrlHandler(UndoAndEnd, FALSE); }

void SetStopNote(std::string_view note) noexcept {
  HoldStopNote();
  g_stop_note.size = std::min(note.size(), kMaxStopNote);
  std::memcpy(g_stop_note.bytes, note.data(), g_stop_note.size);
  g_stop_note.staged = false;
  ReleaseStopNote();
}

void StageStopNote(std::string_view note) noexcept {
  HoldStopNote();
  g_stop_note.staged_size = std::min(note.size(), kMaxStopNote);
  std::memcpy(g_stop_note.staged_bytes, note.data(), g_stop_note.staged_size);
  g_stop_note.staged = true;
  ReleaseStopNote();
}

StopNoteHeld::StopNoteHeld() noexcept { HoldStopNote(); }

StopNoteHeld::~StopNoteHeld() { ReleaseStopNote(); }

void StopNoteHeld::PutStaged() noexcept {
  if (g_stop_note.staged) {
    g_stop_note.size = g_stop_note.staged_size;
    std::memcpy(g_stop_note.bytes, g_stop_note.staged_bytes, g_stop_note.size);
    g_stop_note.staged = false;
  }
}

void StopNoteHeld::DropStaged() noexcept { g_stop_note.staged = false; }

}  // namespace windows

bool HandleConsoleEvent(unsigned long event) {
  return windows::UndoAndEnd(event) != FALSE;
}

}  // namespace dirhead
