// The run's report for monitoring, one JSON document written whole at the
// run's end, and a dry run's plan as JSON Lines. Every text goes in as
// UTF-8, turned from code page 437 (its control bytes as \u escapes).
#ifndef DIRHEAD_RUN_REPORT_H_
#define DIRHEAD_RUN_REPORT_H_

#include <string>

#include "platform/platform.h"
#include "run/run_record.h"

namespace dirhead {

// The report: the version, the start and end (UTC, RFC 3339), whether it
// was a dry run or kept going, the outcome ("success", "skipped" or
// "failed") and exit status, the counts, the failure that ended the run,
// the warnings of ZEB.CFG and the run, and each directory the run got to.
// man/dirhead.1 gives the schema. Throws only std::bad_alloc.
std::string ReportDocument(const RunRecord& record);

// A dry run's plan of one directory, the report's object for it with
// "type": "directory", on one line ending in LF.
std::string PlanJsonLine(const DirectoryRecord& directory,
                         const std::vector<Warning>& warnings);

// The plan's last line: the report without its directories, with "type":
// "summary".
std::string PlanSummaryJsonLine(const RunRecord& record);

// Replaces `path` with `document`, whole and on the disk before it takes
// the old one's place, so that a reader sees the old report or the new
// one and never a part. When it cannot, says so on the standard error and
// returns 1 for an `exit_status` of 0 (monitoring must not take the old
// report for this run's); else returns `exit_status`. Never throws.
int WriteReport(FileSystem& files, Console& console, const std::string& path,
                const std::string& document, int exit_status) noexcept;

// The report of the run `recorder` recorded, written to `path` as
// WriteReport writes it; a record lost for want of memory is not written,
// and said as a report that cannot be written is.
int WriteRunReport(FileSystem& files, Console& console, const std::string& path,
                   const RunRecorder& recorder, int exit_status) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_RUN_REPORT_H_
