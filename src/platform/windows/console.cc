/*
 * Writes bytes to the standard handles, blanks the screen, waits for a key press and hands stop
 * notes on to the stop-signal code. Each handle is fetched when a method runs and none is kept, so
 * a handle redirected in between takes effect at the next call. Both writes share one loop, which
 * turns a failure into a Status.
 */
#include "platform/windows/console.h"

#include <algorithm>

#include "platform/windows/errors.h"
#include "platform/windows/stop_signals.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/win32.h"

namespace dirhead {
namespace {

// GetConsoleMode succeeds only on a console handle, so a file or a pipe gives false; the mode
// itself is not used.
bool IsConsole(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

// Shift, Ctrl, Alt and the lock keys alone are no key press.
bool IsModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

Status WriteAll(DWORD standard_handle, std::string_view bytes) {
  const HANDLE output = GetStdHandle(standard_handle);
  while (!bytes.empty()) {
    // Clamped before the cast: a size_t can exceed what the DWORD count of WriteFile holds, and
    // the loop sends the rest.
    const auto wanted = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), windows::kMaxTransfer));
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), wanted, &written, nullptr) == 0) {
      return windows::Failure(IoStatus::kDeviceError, GetLastError(), "");
    }
    // A success that took nothing would repeat forever; the system gave no error here, so 0 is
    // reported.
    if (written == 0) {
      return windows::Failure(IoStatus::kDeviceError, 0, "");
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status WindowsConsole::Write(std::string_view bytes) {
  return WriteAll(STD_OUTPUT_HANDLE, bytes);
}

Status WindowsConsole::WriteError(std::string_view bytes) {
  return WriteAll(STD_ERROR_HANDLE, bytes);
}

void WindowsConsole::ClearScreen() {
  // Only a console has a screen; redirected output gets nothing.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == 0) {
    return;
  }
  // The whole buffer, not just the visible window: 80 columns by 300 rows make 24000 cells.
  const DWORD cells =
      static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
  // Blanks alone would leave the old cell colours behind, so the current attributes are laid over
  // them.
  FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(output, home);
}

bool WindowsConsole::IsTerminal() {
  return IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE);
}

bool WindowsConsole::OutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

void WindowsConsole::WaitForKey() {
  // Long enough for keys still in flight to arrive and be discarded.
  Sleep(200);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Must follow the pause, or keys arriving during it would end the wait.
  FlushConsoleInputBuffer(input);
  // Console input events are read as they are, never echoed.
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    // Redirected input fails here, and returning keeps the loop from spinning.
    if (ReadConsoleInputW(input, &record, 1, &read) == 0 || read == 0) {
      return;
    }
    // Key releases, mouse and resize events fall through to the next read.
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

void WindowsConsole::SetStopNote(std::string_view note) noexcept {
  windows::SetStopNote(note);
}

void WindowsConsole::StageStopNote(std::string_view note) noexcept {
  windows::StageStopNote(note);
}

}  // namespace dirhead
