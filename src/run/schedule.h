// The order in which the machine works through the directories. Whatever
// the schedule, a run shows the same bytes on the console, ends with the
// same status and leaves the same files as when every directory is done
// from start to end before the next is begun; only the time differs.
#ifndef DIRHEAD_RUN_SCHEDULE_H_
#define DIRHEAD_RUN_SCHEDULE_H_

#include "core/console_text.h"
#include "core/text_files.h"
#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"

namespace dirhead {

struct Schedule {
  // Header files written before the first of them is put in place, so
  // that their syncs share one disk commit; 1 puts each in place before
  // the next directory is begun. At most the file numbers left beside
  // file 1 (62).
  int depth = 1;
  // Threads that scan listings while earlier directories are written; 0
  // scans each listing in its turn.
  int scan_threads = 0;
  // How many listings may be scanned ahead of the directory in turn.
  int scan_ahead = 0;
};

// Each directory whole before the next: the reference for every other.
inline constexpr Schedule kSequentialSchedule = {1, 0, 0};

// Headers committed in groups and listings scanned ahead on a few threads,
// as many as this machine's processors make worthwhile.
Schedule PipelinedSchedule();

// For directories 1 to N in order: scans the listing, passes the totals
// through "COUNT" and replaces the header file, showing its progress line
// after the header before it is in place and before its own is. A failure
// ends the run as it would under the sequential schedule: at the same
// directory and step, with the headers before it new and the rest old,
// and "COUNT" holding the same numbers; `*directory_in_turn` is then the
// directory it stopped at.
void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        ConsoleText& console, Platform& platform,
                        const Schedule& schedule, int* directory_in_turn);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_SCHEDULE_H_
