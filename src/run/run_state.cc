#include "run/run_state.h"

#include <new>

#include "run/command_line.h"
#include "run/diagnosis.h"
#include "run/exit_status.h"
#include "run/fatal_report.h"
#include "run/hints.h"
#include "run/warnings.h"

namespace dirhead {

void WarnOfOperands(const RunOptions& options, Console& console) {
  if (options.warnings && !options.operands.empty()) {
    // A warning lost harms nothing.
    (void)console.WriteError(OperandWarnings(options.operands));
  }
}

void Configure(TextFiles& files, RunState* state) {
  LoadConfiguration(files, &state->configuration);
  DeriveSettings(&state->configuration);
  AddConfigurationWarnings(state->configuration, &state->warnings);
  SelectColourScheme(state->configuration.settings.scheme_name,
                     &state->header_lines);
}

bool ShowsWarnings(const RunOptions& options) {
  return options.warnings || options.dry_run || options.strict;
}

std::string DiagnosisOnce(const FatalError& error, RunState* state,
                          FileSystem& files) {
  std::string diagnosis =
      Diagnosis(error, state->configuration, state->options.operands, files);
  std::string hint;
  try {
    hint = HintFor(error, state->configuration, state->options.operands, files);
  } catch (const FatalError&) {
    return diagnosis;  // Diagnosis gave the message alone
  }
  if (hint.empty()) {
    return diagnosis;
  }
  if (!state->hints_given.insert(hint).second) {
    const std::string given = "; " + hint + "\n";
    if (diagnosis.ends_with(given)) {
      diagnosis.resize(diagnosis.size() - given.size());
      diagnosis += '\n';
    }
  }
  return diagnosis;
}

void WriteWarnings(const RunState& state, Console& console) noexcept {
  if (!ShowsWarnings(state.options)) {
    return;
  }
  try {
    for (const std::string& line : state.warnings.Lines(state.hints_given)) {
      (void)console.WriteError(line);  // a warning lost harms nothing
    }
  } catch (const std::bad_alloc&) {
    // Nor do the lines that find no memory.
  }
}

int EndWithFailure(const FatalError& error, RunState& state, Platform& platform,
                   ConsoleText& console, std::string* diagnosis_out) noexcept {
  std::string diagnosis;
  try {
    diagnosis = DiagnosisOnce(error, &state, platform.files);
    // Before the diagnosis, which a failed run ends with.
    WriteWarnings(state, platform.console);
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
