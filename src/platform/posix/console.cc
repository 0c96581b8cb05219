/*
 * Sends the run's text to the standard descriptors and handles the terminal around a key press.
 * Both writes go through posix::WriteAll, whose errno ConsoleStatus turns into a Status, and the
 * stop notes pass straight to the stop-signal code. WaitForKey is the one call that changes
 * terminal settings.
 */
#include "platform/posix/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/stop_signals.h"

namespace dirhead {
namespace {

Status ConsoleStatus(int error) {
  return error == 0 ? Status()
                    : posix::Failure("", IoStatus::kDeviceError, error);
}

}  // namespace

Status PosixConsole::Write(std::string_view bytes) {
  return ConsoleStatus(posix::WriteAll(STDOUT_FILENO, bytes));
}

Status PosixConsole::WriteError(std::string_view bytes) {
  return ConsoleStatus(posix::WriteAll(STDERR_FILENO, bytes));
}

void PosixConsole::ClearScreen() {
  const posix::OwnedDescriptor terminal(
      open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid()) {
    return;
  }
  constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
  // A screen left uncleared is no failure of the run.
  (void)posix::WriteAll(terminal.get(), kHomeAndClear);
}

void PosixConsole::SetStopNote(std::string_view note) noexcept {
  posix::KeepStopNote(note);
}

void PosixConsole::StageStopNote(std::string_view note) noexcept {
  posix::StageStopNote(note);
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
  // Where the standard input is no terminal, this returns after the pause without waiting for a
  // key.
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  // Remembered before the change and forgotten only after the restore, so that a signal in between
  // finds the settings to put back.
  posix::RememberTerminal(saved);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  // Only an interrupted read is repeated; end of input or another error ends the wait too.
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  posix::ForgetTerminal();
}

}  // namespace dirhead
