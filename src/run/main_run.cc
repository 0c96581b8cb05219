#include "run/main_run.h"

#include <new>
#include <string>

#include "core/console_text.h"
#include "core/text_files.h"
#include "header/header_writer.h"
#include "run/diagnosis.h"
#include "run/dry_run.h"
#include "run/reporter.h"
#include "run/run_state.h"
#include "run/status_lines.h"

namespace dirhead {
namespace {

// A run's own reporter: the progress line before each header goes in
// place, the stop note after, and with keep going a skipped directory's
// diagnosis.
class RunReporter : public Reporter {
 public:
  RunReporter(ConsoleText& console, const RunState& state, FileSystem& files)
      : console_(console), state_(state), files_(files) {}

  void Progress(const HeaderReport& report) override {
    ShowProgress(console_, report.header_path);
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
  }

  bool Skip(int /*directory*/, const FatalError& error) override {
    if (!state_.options.keep_going || !IsDirectoryFailure(error)) {
      return false;
    }
    ++skipped_;
    // Lost, it changes nothing the run does: the skipped line and the
    // exit status still tell.
    (void)console_.console().WriteError(Diagnosis(
        error, state_.configuration, state_.options.operands, files_));
    return true;
  }

  int skipped() const { return skipped_; }

 private:
  ConsoleText& console_;
  const RunState& state_;
  FileSystem& files_;
  std::string first_written_;
  int written_ = 0;
  int skipped_ = 0;
};

int Run(Platform& platform, const RunOptions& options,
        const Schedule& schedule) {
  ConsoleText console(platform.console);
  TextFiles files(platform.files);
  RunState state;
  state.options = options;
  RunReporter reporter(console, state, platform.files);
  try {
    try {
      // Two runs that share a "COUNT" would write each other's numbers
      // into their headers; the second stops before touching anything.
      files.LockWorkingFolder(Site::kRunLock);
      // A screen cleared under output sent elsewhere would only lose what
      // the person at the terminal was looking at.
      if (platform.console.OutputIsTerminal()) {
        platform.console.ClearScreen();
      }
      Configure(files, platform.console, &state);
      platform.console.SetStopNote(StopNote("", "", 0, 0));
      ProcessDirectories(state.configuration, &state.header_lines, files,
                         reporter, platform.clock, schedule);
    } catch (const std::bad_alloc&) {
      // Texts have no fixed store here, so only real exhaustion gets here.
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    return EndWithFailure(error, state, platform, console);
  }
  if (reporter.skipped() > 0) {
    // The exit status tells, should the line be lost.
    (void)platform.console.WriteError(SkippedLine(reporter.skipped()));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

int MainRun(Platform& platform, const RunOptions& options,
            const Schedule& schedule) {
  if (!options.directory.empty()) {
    if (const Status status = platform.files.EnterFolder(options.directory);
        !status.ok()) {
      // The exit status tells, should the line be lost.
      (void)platform.console.WriteError(
          EnterFolderLine(options.directory, status));
      return kExitFailure;
    }
  }
  return options.dry_run ? DryRun(platform, options, schedule)
                         : Run(platform, options, schedule);
}

int MainRun(Platform& platform) {
  return MainRun(platform, RunOptions(),
                 PipelinedSchedule(platform.processors));
}

int MainRun(Platform& platform, const Schedule& schedule) {
  return MainRun(platform, RunOptions(), schedule);
}

}  // namespace dirhead
