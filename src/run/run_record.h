// What a run did, kept as it goes, for the report it writes at its end and
// for a dry run's plan as JSON: each directory it got to, what became of
// its header, and where and why the run or a directory failed.
#ifndef DIRHEAD_RUN_RUN_RECORD_H_
#define DIRHEAD_RUN_RUN_RECORD_H_

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "core/fatal_error.h"
#include "platform/platform.h"
#include "run/dry_run_plan.h"
#include "run/reporter.h"
#include "run/run_state.h"
#include "run/warning_log.h"
#include "stats/listing_scan.h"

namespace dirhead {

// What became of a directory's header; in a dry run, what would. A
// strict run's check that found something leaves every header as it was:
// each directory it got to is checked, or failed where a run would fail.
enum class DirectoryOutcome {
  kCreated,
  kReplaced,
  kSkipped,
  kFailed,
  kChecked
};

// Where a run or one directory failed, and why.
struct FailureRecord {
  int directory = 0;         // 0 when no directory is concerned (ZEB.CFG, say)
  std::string file;          // the path concerned; "" when no file is
  long line = 0;             // its line, 1 for the first; 0 when no one line is
  std::optional<Site> site;  // none where no location code applies
  std::string message;       // the report's message
  std::string diagnosis;     // the standard error's line, without its end
};

struct DirectoryRecord {
  int directory = 0;
  std::string listing_path;             // "" where it could not be made
  std::string header_path;              // likewise
  std::optional<ListingTotals> totals;  // once its listing was read
  DirectoryOutcome outcome = DirectoryOutcome::kReplaced;
  std::optional<HeaderPlan> plan;        // a dry run's
  std::optional<FailureRecord> failure;  // a skipped or failed one's
};

struct RunRecord {
  bool dry_run = false;
  bool keep_going = false;
  std::chrono::sys_seconds started{};
  std::chrono::sys_seconds ended{};
  int directory_count = 0;  // N, once ZEB.CFG gave it
  // In directory order, as far as the run got.
  std::vector<DirectoryRecord> directories;
  std::optional<FailureRecord> failure;  // what ended the run
  std::vector<Warning> warnings;         // as the run's warning log has them
  bool refused = false;  // a strict run's check found something to stop at
  int exit_status = 0;
};

// Fills a RunRecord as the run goes, when the run is asked for a report or
// a dry run for its plan as JSON; else it does nothing at all, so that the
// run does what it always did. Never throws: without the memory to record,
// the record is lost, and says so. Used by the run's own thread alone.
class RunRecorder {
 public:
  RunRecorder(const RunOptions& options, Clock& clock);

  // True when it records.
  bool keeps() const { return keep_; }
  // True when memory ran out while it recorded: the record is incomplete.
  bool lost() const { return lost_; }

  // The run is about to work through its directories.
  void BeginDirectories() noexcept { began_ = true; }

  // A header is about to go in place: `created` when nothing was there.
  void Shown(const HeaderReport& report, bool created) noexcept;
  // The header last shown is in place.
  void InPlace(const HeaderReport& report) noexcept;
  // A dry run's plan for a header.
  void Planned(const HeaderReport& report, const HeaderPlan& plan) noexcept;
  // A strict run's check read the directory's listing and composed its
  // header, which it leaves as it is.
  void Checked(const HeaderReport& report) noexcept;
  // A strict run's check found something: the run writes nothing, and a
  // header a dry run planned is only checked.
  void Refused() noexcept;
  // The run failed at the directory of `report`: what it knew of it (its
  // paths and, once its listing was read, the totals) is kept for the
  // failure that follows.
  void Reached(const HeaderReport& report) noexcept;
  // Forgets every directory, failure and warning told so far, keeping when
  // the run started: a strict run's check found nothing, and the run
  // itself is recorded from its start.
  void ForgetCheck() noexcept;
  // A directory failed; with `skipped` the run goes on without it, else a
  // run stops there (a dry run, which goes on, holds the first such as
  // the run's failure).
  void DirectoryFailed(const HeaderReport& report, const FatalError& error,
                       const std::string& diagnosis, const Settings& settings,
                       bool skipped) noexcept;
  // The run failed with `error`: at the directory after the last one it
  // was told of, once it began its directories.
  void RunFailed(const FatalError& error, const std::string& diagnosis,
                 const RunState& state) noexcept;
  // The folder -C names could not be entered.
  void FolderFailed(const std::string& folder, const Status& status,
                    const std::string& diagnosis) noexcept;
  // The run ends with `exit_status`; takes N and the warnings from
  // `state`. May be called again, the last call counting.
  void End(const RunState& state, int exit_status) noexcept;
  void End(int exit_status) noexcept;

  const RunRecord& record() const { return record_; }
  // The directory last recorded; none before the first, or when the
  // record is lost.
  const DirectoryRecord* last() const;

 private:
  // Runs `record` and notes a record lost for want of memory.
  template <typename Record>
  void Guarded(Record record) noexcept {
    if (!keep_ || lost_) {
      return;
    }
    try {
      record();
    } catch (const std::bad_alloc&) {
      lost_ = true;
    }
  }
  DirectoryRecord& Entry(const HeaderReport& report);

  const bool keep_;
  Clock& clock_;
  RunRecord record_;
  bool lost_ = false;
  bool began_ = false;
  int last_done_ = 0;  // the directory last in place, planned, or failed
};

// Ends the run with `error` as EndWithFailure does, and records the
// failure and the end with the exit status, which it returns.
int EndRecordedFailure(const FatalError& error, RunState& state,
                       Platform& platform, ConsoleText& console,
                       RunRecorder& recorder) noexcept;

// The record of `error`, met at `directory` (0 for none): the file and
// line it concerns, ZEB.CFG's for a value taken from there.
FailureRecord FailureRecordOf(const FatalError& error,
                              const std::string& diagnosis,
                              const Settings& settings, int directory);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_RUN_RECORD_H_
