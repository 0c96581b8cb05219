// The check a strict run (--strict) makes before it writes anything: the
// whole area read as a dry run reads it, over a file system that keeps
// every write to itself, so that a night with anything to warn of or to
// fail on leaves every file as it was and says why.
#ifndef DIRHEAD_RUN_STRICT_CHECK_H_
#define DIRHEAD_RUN_STRICT_CHECK_H_

#include <string>

#include "platform/platform.h"
#include "run/run_options.h"
#include "run/run_record.h"
#include "run/schedule.h"

namespace dirhead {

// True when a run would meet no failure and nothing to warn of; then it
// has written nothing at all. Otherwise every diagnosis and every warning
// is on the standard error, and a last line says that nothing is written
// (StrictLine); a failure of the whole run ends it as a run's would, with
// its report (and the lock given up first). Called with the run's lock
// held. When it is false, `recorder` holds what the check found, each
// directory it got to checked or failed, and has ended; when it is true,
// `recorder` holds nothing of the check.
bool AreaPasses(Platform& platform, const RunOptions& options,
                const Schedule& schedule, RunRecorder& recorder);

// "dirhead: --strict: nothing is written: 2 directories would fail and 3
// warnings are given, each reported above" and LF.
std::string StrictLine(int failed_directories, int warning_lines);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_STRICT_CHECK_H_
