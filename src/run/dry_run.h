// A run that only looks (-n): it reads ZEB.CFG and every listing exactly as
// a run would, over a file system that keeps every write to itself, and
// says for each directory what its header would show and whether it would
// change; it reports every directory a run would fail on, and warns of
// what a run takes silently.
#ifndef DIRHEAD_RUN_DRY_RUN_H_
#define DIRHEAD_RUN_DRY_RUN_H_

#include "platform/platform.h"
#include "run/run_options.h"
#include "run/run_record.h"
#include "run/schedule.h"

namespace dirhead {

// Writes nothing anywhere but the console: one line per directory on the
// standard output (a JSON object with options.json) and one that counts
// them, diagnoses and warnings on the standard error. Returns 0 when a run
// would end normally, 1 when it would stop or, with -k, skip a directory,
// with a last line on the standard error that says which. Tells
// `recorder` what it finds and how it ends.
int DryRun(Platform& platform, const RunOptions& options,
           const Schedule& schedule, RunRecorder& recorder);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DRY_RUN_H_
