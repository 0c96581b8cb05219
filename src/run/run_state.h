// Everything that lives for the whole run, what the diagnosis of a failure
// looks back at, and the steps every kind of run begins and ends with.
#ifndef DIRHEAD_RUN_RUN_STATE_H_
#define DIRHEAD_RUN_RUN_STATE_H_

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
};

// Warns of the arguments that are no options (unless warnings are off),
// reads ZEB.CFG, derives the settings and selects the colour scheme; warns
// on the standard error when line 1 gives no number at all. Fails as
// LoadConfiguration and DeriveSettings do.
void Configure(TextFiles& files, Console& console, RunState* state);

// Ends a run with `error`: the report on the console and the diagnosis on
// the standard error, the lock given up before anyone is asked for a key;
// the diagnosis goes to `*diagnosis` too when asked for. Returns the exit
// status.
int EndWithFailure(const FatalError& error, const RunState& state,
                   Platform& platform, ConsoleText& console,
                   std::string* diagnosis = nullptr) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_RUN_RUN_STATE_H_
