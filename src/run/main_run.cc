#include "run/main_run.h"

#include <new>

#include "core/console_text.h"
#include "core/text_files.h"
#include "run/diagnosis.h"
#include "run/fatal_report.h"
#include "run/run_state.h"

namespace dirhead {
namespace {

void Run(RunState& state, TextFiles& files, ConsoleText& console,
         Platform& platform, const Schedule& schedule) {
  // Two runs in one folder would share "COUNT" and write each other's
  // numbers into their headers; the second stops before touching anything.
  files.LockWorkingFolder(Site::kRunLock);
  // A screen cleared under output sent elsewhere would only lose what the
  // person at the terminal was looking at.
  if (platform.console.OutputIsTerminal()) {
    platform.console.ClearScreen();
  }
  LoadConfiguration(files, &state.configuration);
  DeriveSettings(&state.configuration);
  SelectColourScheme(state.configuration.settings.scheme_name,
                     &state.header_lines);
  ProcessDirectories(state.configuration, &state.header_lines, files, console,
                     platform.clock, schedule);
}

}  // namespace

int MainRun(Platform& platform, const Schedule& schedule) {
  ConsoleText console(platform.console);
  TextFiles files(platform.files);
  RunState state;
  try {
    try {
      Run(state, files, console, platform, schedule);
      return kExitSuccess;
    } catch (const std::bad_alloc&) {
      // Texts have no fixed store here, so only real exhaustion gets here.
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    std::string diagnosis;
    try {
      diagnosis = Diagnosis(error, state, platform.files);
    } catch (const std::bad_alloc&) {
      // ReportFatal says as much as it can without memory.
    }
    ReportFatal(error, diagnosis, console);
  }
  return kExitFailure;
}

}  // namespace dirhead
