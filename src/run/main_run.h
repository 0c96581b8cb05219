// The run from start to end: configuration, colour scheme, then for each
// directory 1 to N its listing scan, the count file and its header file.
#ifndef DIRHEAD_RUN_MAIN_RUN_H_
#define DIRHEAD_RUN_MAIN_RUN_H_

#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "run/schedule.h"

namespace dirhead {

// Everything that lives for the whole run.
struct RunState {
  Configuration configuration;
  HeaderLines header_lines;  // loaded once, edited for every directory
  int directory_index = 0;   // j, the directory in turn (of a failure)
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Runs the whole job on `platform` and returns the exit status: 0 after a
// normal end, 1 after a fatal error, whose report is on the console and
// whose diagnosis is on the standard error. The screen is cleared first
// when the standard output is a terminal. The schedule changes only how
// long it takes.
int MainRun(Platform& platform, const Schedule& schedule = PipelinedSchedule());

}  // namespace dirhead

#endif  // DIRHEAD_RUN_MAIN_RUN_H_
