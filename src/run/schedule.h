// The order in which the machine works through the directories. Whatever
// the schedule, a run shows the same bytes on the console, ends with the
// same status and leaves the same files as when every directory is done
// from start to end before the next is begun; only the time differs.
#ifndef DIRHEAD_RUN_SCHEDULE_H_
#define DIRHEAD_RUN_SCHEDULE_H_

#include "core/text_files.h"
#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "run/reporter.h"

namespace dirhead {

struct Schedule {
  // Off: each directory whole before the next, the reference for every
  // other schedule. On: listings are read ahead while earlier directories
  // are written, and header files are written in groups that share one
  // disk commit before they are put in place.
  bool pipelined = false;
  // Threads that read listings ahead; with none, the run reads each
  // listing in its turn but still writes headers in groups.
  int scan_threads = 0;
  // Header files written before the first of them is put in place, at
  // most kMaxGroupSize.
  int group_size = 1;
};

// The most header files a group holds; every file system takes that many
// replacements at once, with "COUNT" besides.
inline constexpr int kMaxGroupSize = 2048;
static_assert(kMaxGroupSize + 1 <= kMaxReplacementsAtOnce,
              "a group of headers and COUNT must fit the file system");

inline constexpr Schedule kSequentialSchedule = {};

// Headers in groups and listings read ahead on a few threads, as many as
// `processors` make worthwhile.
Schedule PipelinedSchedule(int processors);

// For directories 1 to N in order: scans the listing, passes the totals
// through "COUNT" and replaces the header file, telling `reporter` before
// and after it is in place. A failure ends the run as it would under the
// sequential schedule, unless the reporter skips it: at the same directory
// and step, with the headers before it new and the rest old, "COUNT"
// holding the same numbers and the reporter told the same. Once every
// directory is done, the folders of the headers put in place are synced
// (FileSystem::SyncFolders); a failure there fails at kHeaderFolderSync,
// which no reporter skips. A run that fails before syncs them too, its
// own failure the one thrown.
void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        Reporter& reporter, Clock& clock,
                        const Schedule& schedule);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_SCHEDULE_H_
