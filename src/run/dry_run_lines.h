// The lines a dry run writes of its own: on the standard output one for
// each directory and, last, one that counts them; on the standard error,
// when a run would stop or skip a directory, what it would do.
//
// A directory's line is its header's path, ": ", the file count, ", ",
// the kilobytes and, but where the numbers say all, ", " and what else
// would change:
//
//   lists/DIR1.HED: 5 files, 1,254 kB, would be created
//   lists/DIR2.HED: 1 file, 96 kB, unchanged
//   lists/DIR3.HED: 3 files, 96 kB, only the date
//   lists/DIR4.HED: 7 -> 8 files, 1,204 -> 1,380 kB
//   lists/DIR5.HED: 2 files, 10 kB, description changed
//   lists/DIR6.HED: 2 files, 10 kB, is not a header of this scheme, would
//     be replaced                                       (one line)
//
// A number shows as the header shows it, without the blanks that pad it,
// and one that changes as "before -> after"; the noun agrees with the
// number after it. The date changes on every new day and goes unsaid.
#ifndef DIRHEAD_RUN_DRY_RUN_LINES_H_
#define DIRHEAD_RUN_DRY_RUN_LINES_H_

#include <string>
#include <string_view>

#include "run/dry_run_plan.h"

namespace dirhead {

// A directory's line, LF at its end. `count_text` and `kilobyte_text` are
// as "COUNT" gives them back: a number too wide for its field shows whole.
std::string DryRunLine(std::string_view header_path,
                       std::string_view count_text,
                       std::string_view kilobyte_text, const HeaderPlan& plan);

// What the directories' lines add up to.
struct PlanCounts {
  int changed = 0;    // headers there that a run would change
  int only_date = 0;  // of those, the ones that change only in their date
  int created = 0;
  int unchanged = 0;
  int failed = 0;  // directories a run would fail on

  void Add(HeaderChange change);
};

// The last line on the standard output, LF at its end: "4 headers would
// change (2 only in their date), 1 would be created, 1 would stay
// unchanged, 1 directory would fail", each part there when its count is
// not 0; "no header would be written" when none is.
std::string PlanSummaryLine(const PlanCounts& counts);

// A dry run's last line when a run would stop: where, and how many
// directories would fail.
std::string WouldStopLine(int directory, int problems);

// A dry run's last line with -k when a run would skip directories.
std::string WouldSkipLine(int skipped);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DRY_RUN_LINES_H_
