/*
 * Rehearses a whole run over a file system that holds back writes, and decides whether the real
 * one may go ahead. AreaPasses reads the configuration into a RunState, then has the directories
 * processed with a CheckReporter, which collects warnings in that same state and counts failed
 * directories. Afterwards the count and the warnings settle the result: both empty makes the
 * recorder forget the check, anything else closes the record as a failure and ends with
 * StrictLine.
 */
#include "run/strict_check.h"

#include <new>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "core/text_files.h"
#include "run/dry_run_file_system.h"
#include "run/exit_status.h"
#include "run/reporter.h"
#include "run/run_state.h"
#include "run/shown_text.h"
#include "run/warnings.h"

namespace dirhead {
namespace {

// Gathers what each directory warns of and tells each failure at once.
class CheckReporter : public Reporter {
 public:
  // Keeps references only, so the state, file system and recorder must outlive the reporter;
  // AreaPasses declares them first.
  CheckReporter(Console& console, RunState& state, FileSystem& looking,
                RunRecorder& recorder)
      : console_(console),
        state_(state),
        looking_(looking),
        recorder_(recorder) {}

  void Progress(const HeaderReport& report) override {
    AddDirectoryWarnings(report, &state_.warnings);
    recorder_.Checked(report);
  }

  void InPlace(const HeaderReport& /*report*/) override {}

  bool Skip(const HeaderReport& report, const FatalError& error) override {
    // A failure that is not a directory's own is declined with false, before it is counted, told
    // or recorded.
    if (!IsDirectoryFailure(error)) {
      return false;
    }
    ++failed_;
    const std::string diagnosis = DiagnosisOnce(error, &state_, looking_);
    // Lost, it changes nothing: the exit status and the last line tell.
    (void)console_.WriteError(diagnosis);
    // The settings come from the state, so Configure must have filled it before any directory is
    // processed.
    recorder_.DirectoryFailed(report, error, diagnosis,
                              state_.configuration.settings, false);
    return true;
  }

  int failed() const { return failed_; }

 private:
  Console& console_;
  RunState& state_;
  FileSystem& looking_;
  RunRecorder& recorder_;
  int failed_ = 0;
};

}  // namespace

bool AreaPasses(Platform& platform, const RunOptions& options,
                const Schedule& schedule, RunRecorder& recorder) {
  DryRunFileSystem looking(platform.files);
  ConsoleText console(platform.console);
  TextFiles files(looking);
  RunState state;
  state.options = options;
  CheckReporter reporter(platform.console, state, looking, recorder);
  try {
    // Two levels are needed because a handler does not catch what a sibling handler of the same
    // try throws: a FatalError from Fail below reaches the outer catch, and running out of memory
    // ends like other failures of the whole run.
    try {
      Configure(files, &state);
      recorder.BeginDirectories();
      ProcessDirectories(state.configuration, &state.header_lines, files,
                         reporter, platform.clock, schedule);
    } catch (const std::bad_alloc&) {
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    // The run's own platform, whose lock is given up before any key is
    // waited for. Its exit status is a failure's, which the run returns.
    (void)EndRecordedFailure(error, state, platform, console, recorder);
    return false;
  }
  // Either one alone refuses the run: a single warning is enough, even with no directory failed.
  if (reporter.failed() == 0 && state.warnings.empty()) {
    recorder.ForgetCheck();
    return true;
  }
  recorder.Refused();
  recorder.End(state, kExitFailure);
  WriteWarnings(state, platform.console);
  // Running out of memory while building the last line costs only that line; the record has
  // already ended and the result stays false.
  try {
    // Counts the lines the warnings come to, given the hints already told, not the directories
    // that caused them.
    const std::size_t warning_lines =
        state.warnings.Lines(state.hints_given).size();
    // The exit status tells, should the line be lost.
    (void)platform.console.WriteError(
        StrictLine(reporter.failed(), static_cast<int>(warning_lines)));
  } catch (const std::bad_alloc&) {
    // Likewise.
  }
  return false;
}

// At least one count should be above zero, since with both at zero nothing follows "nothing is
// written: ". With 0 and 1 it reads "1 warning is given, reported above".
std::string StrictLine(int failed_directories, int warning_lines) {
  std::string what;
  if (failed_directories > 0) {
    what =
        Counted(failed_directories, "directory", "directories") + " would fail";
  }
  if (warning_lines > 0) {
    what += (what.empty() ? "" : " and ") +
            Counted(warning_lines, "warning is", "warnings are") + " given";
  }
  // The sum decides, so 1 failed directory and 1 warning line make two things and take "each".
  const bool one = failed_directories + warning_lines == 1;
  return "dirhead: --strict: nothing is written: " + what +
         (one ? ", reported above\n" : ", each reported above\n");
}

}  // namespace dirhead
