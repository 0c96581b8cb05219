#include "platform/system_platform.h"

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/posix_platform.h"
#endif

namespace dirhead {
namespace {

#ifdef _WIN32
using SystemFileSystem = WindowsFileSystem;
using SystemConsole = WindowsConsole;
using SystemClock = WindowsClock;
#else
using SystemFileSystem = PosixFileSystem;
using SystemConsole = PosixConsole;
using SystemClock = PosixClock;
#endif

}  // namespace

int WithSystemPlatform(const std::function<int(Platform&)>& body) {
  SystemFileSystem files;
  SystemConsole console;
  SystemClock clock;
  Platform platform{files, console, clock};
  return body(platform);
}

int WithSystemConsole(const std::function<int(Console&)>& body) {
  SystemConsole console;
  return body(console);
}

}  // namespace dirhead
