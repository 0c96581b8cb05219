/*
 * Builds the run's record from calls made as the run goes, and turns errors into failure records
 * with a file and line. Recording calls go through Guarded, so they do nothing when no record is
 * kept or once memory has run out. Entry finds or adds the directory's record, while last_done_
 * tracks progress, from which RunFailed works out the directory a failure belongs to. The calls
 * must therefore come in directory order, with End last to add the exit status and time.
 */
#include "run/run_record.h"

#include "core/text_files.h"
#include "run/configuration.h"
#include "run/directory_step.h"
#include "stats/count_file.h"

namespace dirhead {
namespace {

// The file a failure at `site` concerns, as ZEB.CFG spells it, and its
// line: the configuration's line for a value taken from it.
void Place(const FatalError& error, const Settings& settings,
           FailureRecord* failure) {
  const auto configuration_line = [&](long line) {
    failure->file = kConfigurationPath;
    failure->line = line;
  };
  switch (error.site()) {
    case Site::kRun:
    case Site::kRunLock:
    case Site::kHeaderProgress:
      return;
    case Site::kConfigurationOpen:
    case Site::kConfigurationRead:
    case Site::kConfigurationClose:
      configuration_line(error.line());
      return;
    case Site::kDirectoryCount:
    case Site::kDirectoryCountSign:
      configuration_line(1);
      return;
    case Site::kListingPath:
    case Site::kHeaderPath:
      configuration_line(PrefixLine(settings));
      return;
    case Site::kHeaderOverlay:
      configuration_line(SchemeLine(settings));
      return;
    case Site::kCountWriteOpen:
    case Site::kCountWrite:
    case Site::kCountReadOpen:
    case Site::kCountRead:
    case Site::kCountReadClose:
      failure->file = kCountPath;
      return;
    case Site::kListingOpen:
    case Site::kListingRead:
    case Site::kListingSize:
    case Site::kListingClose:
    case Site::kHeaderOpen:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
    case Site::kHeaderFolderSync:  // the folder's path
      failure->file = error.status().path;
      failure->line = error.line();
      return;
  }
}

// Takes off one newline at most; an empty line stays empty.
std::string WithoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

}  // namespace

FailureRecord FailureRecordOf(const FatalError& error,
                              const std::string& diagnosis,
                              const Settings& settings, int directory) {
  FailureRecord failure;
  failure.directory = directory;
  Place(error, settings, &failure);
  failure.site = error.site();
  failure.message = MessageText(error.message());
  failure.diagnosis = WithoutLineEnd(diagnosis);
  return failure;
}

// Without a report path or a dry run's JSON plan, keep_ is false and the clock is not even read.
RunRecorder::RunRecorder(const RunOptions& options, Clock& clock)
    : keep_(!options.report_path.empty() || (options.dry_run && options.json)),
      clock_(clock) {
  if (!keep_) {
    return;
  }
  record_.dry_run = options.dry_run;
  record_.keep_going = options.keep_going;
  record_.started = clock_.Now();
}

// Only the last entry is compared, so several calls for one directory share a record, but going
// back to an earlier directory would add a second one.
DirectoryRecord& RunRecorder::Entry(const HeaderReport& report) {
  if (record_.directories.empty() ||
      record_.directories.back().directory != report.directory) {
    record_.directories.emplace_back();
  }
  DirectoryRecord& entry = record_.directories.back();
  entry.directory = report.directory;
  entry.listing_path = report.listing_path;
  entry.header_path = report.header_path;
  // A later report that was not counted leaves totals already stored as they are.
  if (report.counted) {
    entry.totals = report.totals;
  }
  return entry;
}

// Leaves last_done_ alone: until InPlace is called, a failure of the run still belongs to this
// directory.
void RunRecorder::Shown(const HeaderReport& report, bool created) noexcept {
  Guarded([&] {
    Entry(report).outcome =
        created ? DirectoryOutcome::kCreated : DirectoryOutcome::kReplaced;
  });
}

void RunRecorder::InPlace(const HeaderReport& report) noexcept {
  Guarded([&] { last_done_ = report.directory; });
}

void RunRecorder::Planned(const HeaderReport& report,
                          const HeaderPlan& plan) noexcept {
  Guarded([&] {
    DirectoryRecord& entry = Entry(report);
    entry.outcome = plan.change == HeaderChange::kCreated
                        ? DirectoryOutcome::kCreated
                        : DirectoryOutcome::kReplaced;
    entry.plan = plan;
    last_done_ = report.directory;
  });
}

void RunRecorder::Checked(const HeaderReport& report) noexcept {
  Guarded([&] {
    Entry(report).outcome = DirectoryOutcome::kChecked;
    last_done_ = report.directory;
  });
}

void RunRecorder::Refused() noexcept {
  Guarded([&] {
    record_.refused = true;
    for (DirectoryRecord& directory : record_.directories) {
      // Skipped and failed directories keep their outcome; only those that would have been written
      // change.
      if (directory.outcome == DirectoryOutcome::kCreated ||
          directory.outcome == DirectoryOutcome::kReplaced) {
        directory.outcome = DirectoryOutcome::kChecked;
      }
    }
  });
}

void RunRecorder::Reached(const HeaderReport& report) noexcept {
  Guarded([&] { Entry(report); });
}

// Does not use Guarded, which would return early after a lost record and so never clear lost_.
// Resetting began_ and last_done_ makes the run's own failures count from directory 1 again,
// rather than after the last one checked.
void RunRecorder::ForgetCheck() noexcept {
  if (!keep_) {
    return;
  }
  record_.directories.clear();
  record_.failure.reset();
  record_.warnings.clear();
  record_.refused = false;
  lost_ = false;
  began_ = false;
  last_done_ = 0;
}

void RunRecorder::DirectoryFailed(const HeaderReport& report,
                                  const FatalError& error,
                                  const std::string& diagnosis,
                                  const Settings& settings,
                                  bool skipped) noexcept {
  Guarded([&] {
    DirectoryRecord& entry = Entry(report);
    entry.outcome =
        skipped ? DirectoryOutcome::kSkipped : DirectoryOutcome::kFailed;
    // The directory may have been planned before it failed, and a failed one must not keep that
    // plan.
    entry.plan.reset();
    entry.failure =
        FailureRecordOf(error, diagnosis, settings, report.directory);
    // If a dry run fails at directories 3 and 5, the run's failure stays the one at 3.
    if (!skipped && !record_.failure) {
      record_.failure = entry.failure;
    }
    last_done_ = report.directory;
  });
}

void RunRecorder::RunFailed(const FatalError& error,
                            const std::string& diagnosis,
                            const RunState& state) noexcept {
  Guarded([&] {
    const Configuration& configuration = state.configuration;
    // With directories 1 and 2 done out of 5, last_done_ is 2 and the failure is put at 3. With
    // all 5 done, or before BeginDirectories, it stays 0 and no directory is marked.
    int directory = 0;
    if (began_ && last_done_ < configuration.settings.directory_count) {
      directory = last_done_ + 1;
    }
    FailureRecord failure =
        FailureRecordOf(error, diagnosis, configuration.settings, directory);
    if (directory > 0) {
      if (record_.directories.empty() ||
          record_.directories.back().directory != directory) {
        // It failed before it was shown: its paths as the run made them.
        const std::shared_ptr<const DirectoryPaths> paths =
            PathsFor(configuration, directory);
        DirectoryRecord entry;
        entry.directory = directory;
        // A path may be the very thing that failed, so each is read only if it was made; otherwise
        // it stays empty.
        if (paths->listing.made()) {
          entry.listing_path = paths->listing.Get();
        }
        if (paths->header.made()) {
          entry.header_path = paths->header.Get();
        }
        record_.directories.push_back(std::move(entry));
      }
      // The last entry is now the failing directory's, whether it was there already or has just
      // been added.
      record_.directories.back().outcome = DirectoryOutcome::kFailed;
      record_.directories.back().plan.reset();
      // Copied here because the same record is moved into the run's failure below, which replaces
      // one set earlier.
      record_.directories.back().failure = failure;
    }
    record_.failure = std::move(failure);
  });
}

// There is no error object here, only a status, so the record has no site and its message is
// chosen as for a failed open for reading.
void RunRecorder::FolderFailed(const std::string& folder, const Status& status,
                               const std::string& diagnosis) noexcept {
  Guarded([&] {
    FailureRecord failure;
    failure.file = folder;
    failure.message =
        MessageText(MessageFor(status.code, FileOperation::kOpenForReading));
    failure.diagnosis = WithoutLineEnd(diagnosis);
    record_.failure = std::move(failure);
  });
}

void RunRecorder::End(const RunState& state, int exit_status) noexcept {
  Guarded([&] {
    record_.directory_count = state.configuration.settings.directory_count;
    record_.warnings = state.warnings.all();
  });
  // Sets the exit status and end time in a step of its own; if copying the warnings ran out of
  // memory, that step does nothing.
  End(exit_status);
}

void RunRecorder::End(int exit_status) noexcept {
  Guarded([&] {
    record_.exit_status = exit_status;
    record_.ended = clock_.Now();
  });
}

int EndRecordedFailure(const FatalError& error, RunState& state,
                       Platform& platform, ConsoleText& console,
                       RunRecorder& recorder) noexcept {
  std::string diagnosis;
  // Must come first: it gives the diagnosis and the exit status that the recorder is then told.
  const int status =
      EndWithFailure(error, state, platform, console, &diagnosis);
  recorder.RunFailed(error, diagnosis, state);
  recorder.End(state, status);
  return status;
}

// The pointer goes into the vector, so it holds only until another directory is added or the
// records are cleared.
const DirectoryRecord* RunRecorder::last() const {
  return lost_ || record_.directories.empty() ? nullptr
                                              : &record_.directories.back();
}

}  // namespace dirhead
