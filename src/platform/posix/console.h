// Standard output, standard error and the terminal.
#ifndef DIRHEAD_PLATFORM_POSIX_CONSOLE_H_
#define DIRHEAD_PLATFORM_POSIX_CONSOLE_H_

#include <string_view>

#include "platform/platform.h"

namespace dirhead {

// The console of the process; needs nothing set up (the stopping signals'
// handler, where a file system installed it, reads the stop note).
class PosixConsole : public Console {
 public:
  // All of `bytes` to the standard output, waited for where it was set
  // non-blocking; kDeviceError with the errno when they cannot all be
  // written.
  Status Write(std::string_view bytes) override;
  // Likewise to the standard error.
  Status WriteError(std::string_view bytes) override;
  // Through /dev/tty, so that the standard output, redirected or not,
  // gets nothing; nothing without a terminal.
  void ClearScreen() override;
  // Both the standard input and the standard output are terminals.
  bool IsTerminal() override;
  // The standard output is a terminal.
  bool OutputIsTerminal() override;
  // Echo and line editing are off while it waits, and put back by the
  // stopping signals' handler should a signal stop the run meanwhile.
  void WaitForKey() override;
  // Keeps at most 1024 bytes of the note, in a buffer of the handler's.
  void SetStopNote(std::string_view note) noexcept override;
  // Put in place by the rename of the next durable Commit, with the
  // signals held.
  void StageStopNote(std::string_view note) noexcept override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_POSIX_CONSOLE_H_
