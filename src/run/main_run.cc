#include "run/main_run.h"

#include <new>
#include <string>

#include "core/console_text.h"
#include "core/text_files.h"
#include "header/header_writer.h"
#include "run/diagnosis.h"
#include "run/dry_run.h"
#include "run/report.h"
#include "run/reporter.h"
#include "run/run_record.h"
#include "run/run_state.h"
#include "run/status_lines.h"
#include "run/strict_check.h"
#include "run/warnings.h"

namespace dirhead {
namespace {

// A run's own reporter: the progress line before each header goes in
// place, the stop note after, and with keep going a skipped directory's
// diagnosis.
class RunReporter : public Reporter {
 public:
  RunReporter(ConsoleText& console, RunState& state, FileSystem& files,
              RunRecorder& recorder)
      : console_(console), state_(state), files_(files), recorder_(recorder) {}

  void Progress(const HeaderReport& report) override {
    ShowProgress(console_, report.header_path);
    AddDirectoryWarnings(report, &state_.warnings);
    if (recorder_.keeps()) {
      recorder_.Shown(report, files_.KindOf(std::string(report.header_path)) ==
                                  PathKind::kMissing);
    }
  }

  // The note that tells of this header, staged so that a stop tells of it
  // from the moment it is in place, and not a moment before.
  void Committing(const HeaderReport& report) override {
    console_.console().StageStopNote(StopNote(
        written_ == 0 ? report.header_path : std::string_view(first_written_),
        report.header_path, written_ + 1, skipped_));
  }

  void InPlace(const HeaderReport& report) override {
    if (written_ == 0) {
      first_written_ = report.header_path;
    }
    ++written_;
    console_.console().SetStopNote(
        StopNote(first_written_, report.header_path, written_, skipped_));
    recorder_.InPlace(report);
  }

  bool Skip(const HeaderReport& report, const FatalError& error) override {
    if (!state_.options.keep_going || !IsDirectoryFailure(error)) {
      recorder_.Reached(report);  // the run fails here
      return false;
    }
    ++skipped_;
    const std::string diagnosis = DiagnosisOnce(error, &state_, files_);
    // Lost, it changes nothing the run does: the skipped line and the
    // exit status still tell.
    (void)console_.console().WriteError(diagnosis);
    recorder_.DirectoryFailed(report, error, diagnosis,
                              state_.configuration.settings, true);
    return true;
  }

  int skipped() const { return skipped_; }

 private:
  ConsoleText& console_;
  RunState& state_;
  FileSystem& files_;
  RunRecorder& recorder_;
  std::string first_written_;
  int written_ = 0;
  int skipped_ = 0;
};

int Run(Platform& platform, const RunOptions& options, const Schedule& schedule,
        RunRecorder& recorder) {
  ConsoleText console(platform.console);
  TextFiles files(platform.files);
  RunState state;
  state.options = options;
  RunReporter reporter(console, state, platform.files, recorder);
  try {
    try {
      // Two runs that share a "COUNT" would write each other's numbers
      // into their headers; the second stops before touching anything.
      files.LockWorkingFolder(Site::kRunLock);
      // Under the lock, so that no other run changes what was checked.
      if (options.strict) {
        platform.console.SetStopNote(StopNote("", "", 0, 0));
        if (!AreaPasses(platform, options, schedule, recorder)) {
          platform.files.ReleaseLock();
          return kExitFailure;
        }
      }
      // A screen cleared under output sent elsewhere would only lose what
      // the person at the terminal was looking at.
      if (platform.console.OutputIsTerminal()) {
        platform.console.ClearScreen();
      }
      // Said after the screen is cleared, so that it stays to be read.
      WarnOfOperands(options, platform.console);
      Configure(files, &state);
      platform.console.SetStopNote(StopNote("", "", 0, 0));
      recorder.BeginDirectories();
      ProcessDirectories(state.configuration, &state.header_lines, files,
                         reporter, platform.clock, schedule);
    } catch (const std::bad_alloc&) {
      // Texts have no fixed store here, so only real exhaustion gets here.
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    return EndRecordedFailure(error, state, platform, console, recorder);
  }
  // After the last progress line, before the line that ends a run that
  // skipped.
  WriteWarnings(state, platform.console);
  int status = kExitSuccess;
  if (reporter.skipped() > 0) {
    // The exit status tells, should the line be lost.
    (void)platform.console.WriteError(SkippedLine(reporter.skipped()));
    status = kExitFailure;
  }
  recorder.End(state, status);
  return status;
}

}  // namespace

int MainRun(Platform& platform, const RunOptions& options,
            const Schedule& schedule) {
  RunRecorder recorder(options, platform.clock);
  int status = kExitFailure;
  if (const Status entered =
          options.directory.empty()
              ? Status()
              : platform.files.EnterFolder(options.directory);
      !entered.ok()) {
    const std::string line = EnterFolderLine(options.directory, entered);
    // The exit status tells, should the line be lost.
    (void)platform.console.WriteError(line);
    recorder.FolderFailed(options.directory, entered, line);
    recorder.End(status);
  } else {
    status = options.dry_run ? DryRun(platform, options, schedule, recorder)
                             : Run(platform, options, schedule, recorder);
  }
  // Written at the end of every run, whatever its end, in the folder it
  // ran in.
  return options.report_path.empty()
             ? status
             : WriteRunReport(platform.files, platform.console,
                              options.report_path, recorder, status);
}

int MainRun(Platform& platform) {
  return MainRun(platform, RunOptions(),
                 PipelinedSchedule(platform.processors));
}

int MainRun(Platform& platform, const Schedule& schedule) {
  return MainRun(platform, RunOptions(), schedule);
}

}  // namespace dirhead
