#include "run/run_state.h"

#include <new>

#include "run/command_line.h"
#include "run/diagnosis.h"
#include "run/exit_status.h"
#include "run/fatal_report.h"
#include "run/warnings.h"

namespace dirhead {

void Configure(TextFiles& files, Console& console, RunState* state) {
  // Said here, after the screen is cleared, so that it stays to be read.
  if (state->options.warnings && !state->options.operands.empty()) {
    // A warning lost harms nothing.
    (void)console.WriteError(OperandWarnings(state->options.operands));
  }
  LoadConfiguration(files, &state->configuration);
  DeriveSettings(&state->configuration);
  if (const std::string warning = LineOneWarning(state->configuration);
      !warning.empty()) {
    (void)console.WriteError(warning);  // a warning lost harms nothing
  }
  SelectColourScheme(state->configuration.settings.scheme_name,
                     &state->header_lines);
}

int EndWithFailure(const FatalError& error, const RunState& state,
                   Platform& platform, ConsoleText& console,
                   std::string* diagnosis_out) noexcept {
  std::string diagnosis;
  try {
    diagnosis = Diagnosis(error, state.configuration, state.options.operands,
                          platform.files);
  } catch (const std::bad_alloc&) {
    // ReportFatal says as much as it can without memory.
  }
  // A scheduled run that comes while this one waits for a key must not be
  // kept out.
  platform.files.ReleaseLock();
  ReportFatal(error, diagnosis, console);
  if (diagnosis_out != nullptr) {
    *diagnosis_out = std::move(diagnosis);
  }
  return kExitFailure;
}

}  // namespace dirhead
