// dirhead: writes the coloured header files of the directories named in
// ZEB.CFG. Its options are checked before anything is read or written;
// arguments that are no options are ignored.
#include <span>
#include <string>

#include "platform/platform.h"
#include "platform/system_platform.h"
#include "run/command_line.h"
#include "run/exit_status.h"
#include "run/main_run.h"

int main(int argc, char* argv[]) {
  const std::span<const char* const> arguments(
      argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  dirhead::CommandLine command_line;
  const std::string refusal =
      dirhead::ParseCommandLine(arguments, dirhead::kOnWindows, &command_line);
  if (!refusal.empty() || command_line.request != dirhead::Request::kRun) {
    // Before the file system is set up: no handler, no file, no screen.
    return dirhead::WithSystemConsole([&](dirhead::Console& console) {
      if (!refusal.empty()) {
        // The exit status tells, should the line be lost.
        (void)console.WriteError(dirhead::RefusalLine(refusal));
        return dirhead::kExitUsage;
      }
      return dirhead::Answer(command_line.request, console);
    });
  }
  return dirhead::WithSystemPlatform([&](dirhead::Platform& platform) {
    return dirhead::MainRun(platform, command_line.options,
                            dirhead::PipelinedSchedule(platform.processors));
  });
}
