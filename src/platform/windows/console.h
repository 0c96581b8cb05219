// The Windows console: standard output, standard error and the console
// window. This header names no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_CONSOLE_H_
#define DIRHEAD_PLATFORM_WINDOWS_CONSOLE_H_

#include <string_view>

#include "platform/platform.h"

namespace dirhead {

// The standard handles as the process found them, read anew at each call.
class WindowsConsole : public Console {
 public:
  // Write and WriteError write every byte or fail with kDeviceError and
  // GetLastError() (0 when a write took nothing).
  Status Write(std::string_view bytes) override;
  Status WriteError(std::string_view bytes) override;
  // Blanks the console's screen buffer and puts the cursor home; does
  // nothing when the output is no console.
  void ClearScreen() override;
  // Whether both the input and the output are a console.
  bool IsTerminal() override;
  bool OutputIsTerminal() override;
  // Waits for a key press (Shift, Ctrl, Alt and the lock keys alone are
  // none), discarding the keys still in flight; returns at once when the
  // input cannot be read.
  void WaitForKey() override;
  // The note is kept in a fixed buffer (the first 1024 bytes of it), which
  // the console control handler reads.
  void SetStopNote(std::string_view note) noexcept override;
  // Put in place as the next durable Commit moves its file, with the
  // handler kept from the note meanwhile.
  void StageStopNote(std::string_view note) noexcept override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_CONSOLE_H_
