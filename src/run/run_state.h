// Everything that lives for the whole run, what the diagnosis of a failure
// looks back at, and the steps every kind of run begins and ends with.
#ifndef DIRHEAD_RUN_RUN_STATE_H_
#define DIRHEAD_RUN_RUN_STATE_H_

#include <set>
#include <string>

#include "core/console_text.h"
#include "core/fatal_error.h"
#include "core/text_files.h"
#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "run/run_options.h"
#include "run/warning_log.h"

namespace dirhead {

struct RunState {
  RunOptions options;
  Configuration configuration;
  HeaderLines header_lines;  // loaded once, edited for every directory
  WarningLog warnings;       // what the run takes silently, as found
  // The hints the run's diagnoses gave, each given once.
  std::set<std::string> hints_given;
};

// Warns on the standard error of the arguments that are no options,
// unless warnings are off. Throws only std::bad_alloc.
void WarnOfOperands(const RunOptions& options, Console& console);

// Reads ZEB.CFG, derives the settings, adds what ZEB.CFG holds that a run
// takes silently to the state's warnings and selects the colour scheme.
// Fails as LoadConfiguration and DeriveSettings do.
void Configure(TextFiles& files, RunState* state);

// True when the run writes its warnings: unless -w, and always for a run
// that only looks or checks first.
bool ShowsWarnings(const RunOptions& options);

// The diagnosis of `error` (Diagnosis), without its hint where an earlier
// diagnosis of the run gave that hint. Throws only std::bad_alloc.
std::string DiagnosisOnce(const FatalError& error, RunState* state,
                          FileSystem& files);

// Writes the state's warnings on the standard error, one line per kind
// (WarningLog::Lines), but for those a diagnosis gave as its hint; nothing
// where the options ask for none (ShowsWarnings). A line lost, to the
// console or for want of memory, harms nothing: the warnings change
// nothing the run does.
void WriteWarnings(const RunState& state, Console& console) noexcept;

// Ends a run with `error`: the warnings found so far, then the report on
// the console and the diagnosis on the standard error, the lock given up
// before anyone is asked for a key; the diagnosis goes to `*diagnosis` too
// when asked for. Returns the exit status.
int EndWithFailure(const FatalError& error, RunState& state, Platform& platform,
                   ConsoleText& console,
                   std::string* diagnosis = nullptr) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_RUN_RUN_STATE_H_
