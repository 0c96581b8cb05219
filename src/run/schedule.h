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
#include "stats/listing_scan.h"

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

// How much larger each group of headers is than the one before; the first
// holds one header.
inline constexpr int kGroupGrowth = 16;

// The most header files a group holds; every file system takes that many
// replacements at once, with "COUNT" besides.
inline constexpr int kMaxGroupSize = 2048;
static_assert(kMaxGroupSize + 1 <= kMaxReplacementsAtOnce,
              "a group of headers and COUNT must fit the file system");

inline constexpr Schedule kSequentialSchedule = {};

// One directory's header, as the run is about to put it in place.
struct HeaderReport {
  int directory = 0;
  std::string_view header_path;
  std::string_view count_text;     // as read back from "COUNT"
  std::string_view kilobyte_text;  // likewise
  std::string_view header_bytes;
  ListingTotals totals;
};

// What the run tells of each directory: a run its progress line, a dry run
// what it would do. Any schedule tells it in directory order, and the same
// things at the same steps.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // The header is opened and about to be written and put in place; its
  // failure ends the step as a failure of the progress line does.
  virtual void Progress(const HeaderReport& report) = 0;

  // The header is in place. Fails only for want of memory, which ends the
  // run as any step's would.
  virtual void InPlace(const HeaderReport& report) = 0;

  // The directory failed with `error`: true to leave it as it is and go
  // on with the next, false to end the run with the failure.
  virtual bool Skip(int directory, const FatalError& error) = 0;
};

// True for a failure that concerns one directory alone: its listing could
// not be read or its header not be written. Any other ("COUNT", the
// console, the colour scheme, memory) is the whole run's.
bool IsDirectoryFailure(const FatalError& error);

// Headers in groups and listings read ahead on a few threads, as many as
// `processors` make worthwhile.
Schedule PipelinedSchedule(int processors);

// For directories 1 to N in order: scans the listing, passes the totals
// through "COUNT" and replaces the header file, telling `reporter` before
// and after it is in place. A failure ends the run as it would under the
// sequential schedule, unless the reporter skips it: at the same directory
// and step, with the headers before it new and the rest old, "COUNT"
// holding the same numbers and the reporter told the same.
void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        Reporter& reporter, Clock& clock,
                        const Schedule& schedule);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_SCHEDULE_H_
