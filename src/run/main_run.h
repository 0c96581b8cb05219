// The run from start to end: configuration, colour scheme, then for each
// directory 1 to N its listing scan, the count file and its header file.
#ifndef DIRHEAD_RUN_MAIN_RUN_H_
#define DIRHEAD_RUN_MAIN_RUN_H_

#include "platform/platform.h"
#include "run/exit_status.h"
#include "run/run_options.h"
#include "run/schedule.h"

namespace dirhead {

// Runs the whole job on `platform` as `options` ask and returns the exit
// status: 0 after a normal end; 1 after a fatal error, whose report is on
// the console and whose diagnosis is on the standard error, or when a
// directory was skipped. The screen is cleared first when the standard
// output is a terminal. The schedule changes only how long it takes.
int MainRun(Platform& platform, const RunOptions& options,
            const Schedule& schedule);

// A plain run: no options, as many processors as the platform offers.
int MainRun(Platform& platform);
int MainRun(Platform& platform, const Schedule& schedule);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_MAIN_RUN_H_
