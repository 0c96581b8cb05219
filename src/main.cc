// dirhead: writes the coloured header files of the directories named in
// ZEB.CFG. It takes no arguments and ignores any given, but for a lone
// --help, -h or --version, which touch nothing else.
#include <span>

#include "platform/system_platform.h"
#include "run/command_line.h"
#include "run/main_run.h"

int main(int argc, char* argv[]) {
  const std::span<const char* const> arguments(
      argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (const dirhead::Request request = dirhead::RequestOf(arguments);
      request != dirhead::Request::kRun) {
    // Before the file system is set up: no handler, no file, no screen.
    return dirhead::WithSystemConsole([request](dirhead::Console& console) {
      return dirhead::Answer(request, console);
    });
  }
  return dirhead::WithSystemPlatform(
      [](dirhead::Platform& platform) { return dirhead::MainRun(platform); });
}
