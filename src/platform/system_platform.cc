/*
 * Picks one set of platform classes at compile time and gives them common names, so that the two
 * entry points read alike on each system. Both build their objects on the stack, pass them to the
 * caller's function and return its result. The objects last only as long as that call, so the
 * function must not keep references to them.
 */
#include "platform/system_platform.h"

#ifdef _WIN32
#include "platform/windows/clock.h"
#include "platform/windows/console.h"
#include "platform/windows/file_system.h"
#include "platform/windows/processors.h"
#else
#include "platform/posix/clock.h"
#include "platform/posix/console.h"
#include "platform/posix/file_system.h"
#include "platform/posix/processors.h"
#endif

namespace dirhead {
namespace {

#ifdef _WIN32
using SystemFileSystem = WindowsFileSystem;
using SystemConsole = WindowsConsole;
using SystemClock = WindowsClock;
int SystemProcessors() { return UsableProcessors(); }
#else
using SystemFileSystem = PosixFileSystem;
using SystemConsole = PosixConsole;
using SystemClock = PosixClock;
using posix::SystemProcessors;
#endif

}  // namespace

int WithSystemPlatform(const std::function<int(Platform&)>& body) {
  // Declared first, so destroyed last, after the clock and the console.
  SystemFileSystem files;
  SystemConsole console;
  SystemClock clock;
  const int processors = SystemProcessors();
#ifndef _WIN32
  // On one processor the run starts no thread: the renames free the files
  // they replace themselves.
  if (processors == 1) {
    // Has to come before `body` runs, since the body may start renaming at once.
    files.SetReleasingThreads(0);
  }
#endif
  Platform platform{files, console, clock, processors};
  return body(platform);
}

int WithSystemConsole(const std::function<int(Console&)>& body) {
  SystemConsole console;
  return body(console);
}

}  // namespace dirhead
