// dirhead: writes the coloured header files of the directories named in
// ZEB.CFG. It takes no arguments; any given are ignored.
#include "platform/posix_platform.h"
#include "run/main_run.h"

int main() {
  dirhead::PosixFileSystem files;
  dirhead::PosixConsole console;
  dirhead::PosixClock clock;
  dirhead::Platform platform{files, console, clock};
  return dirhead::MainRun(platform);
}
