#include "run/dry_run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "core/text_files.h"
#include "run/diagnosis.h"
#include "run/dry_run_file_system.h"
#include "run/dry_run_lines.h"
#include "run/dry_run_plan.h"
#include "run/exit_status.h"
#include "run/report.h"
#include "run/reporter.h"
#include "run/run_state.h"
#include "run/strict_check.h"
#include "run/warnings.h"

namespace dirhead {
namespace {

// The header file now on disk, up to `limit` bytes and one more (so that
// a longer file never equals a header, however large it is); nothing when
// there is none to read.
std::optional<std::string> Existing(FileSystem& files, const std::string& path,
                                    std::size_t limit) {
  std::unique_ptr<Reader> file;
  if (!files.OpenForReading(path, &file).ok()) {
    return std::nullopt;
  }
  std::string bytes;
  std::vector<char> block(kWriteBlockSize * 8);
  for (;;) {
    std::size_t count = 0;
    if (!file->Read(block.data(), block.size(), &count).ok()) {
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    bytes.append(block.data(), count);
    if (bytes.size() > limit) {
      break;
    }
  }
  (void)file->Close();  // only read: a failed close loses nothing
  return bytes;
}

class DryReporter : public Reporter {
 public:
  DryReporter(Platform& platform, RunState& state, FileSystem& looking,
              RunRecorder& recorder)
      : platform_(platform),
        state_(state),
        looking_(looking),
        recorder_(recorder) {}

  // The scheme's template, as the selection loaded it: what a header of
  // the scheme is read back through.
  void set_header_template(const HeaderLines& header_template) {
    header_template_ = header_template;
  }

  void Progress(const HeaderReport& report) override {
    const HeaderPlan plan =
        Plan(std::string(report.header_path), report.header_bytes);
    counts_.Add(plan.change);
    // Before the directory's JSON line, which carries them.
    AddDirectoryWarnings(report, &state_.warnings);
    recorder_.Planned(report, plan);
    if (state_.options.json) {
      WriteLast();
    } else {
      Write(DryRunLine(report.header_path, report.count_text,
                       report.kilobyte_text, plan));
    }
  }

  void InPlace(const HeaderReport& /*report*/) override {}

  bool Skip(const HeaderReport& report, const FatalError& error) override {
    if (!IsDirectoryFailure(error)) {
      return false;
    }
    if (first_failed_ == 0) {
      first_failed_ = report.directory;
    }
    ++counts_.failed;
    const std::string diagnosis = DiagnosisOnce(error, &state_, looking_);
    Warn(diagnosis);
    recorder_.DirectoryFailed(report, error, diagnosis,
                              state_.configuration.settings,
                              state_.options.keep_going);
    if (state_.options.json) {
      WriteLast();
    }
    return true;
  }

  // The last line on the standard output, once the run's end is recorded.
  void Summarize() {
    Write(state_.options.json ? PlanSummaryJsonLine(recorder_.record())
                              : PlanSummaryLine(counts_));
  }

  // The first directory a run would fail on, 0 for none.
  int first_failed() const { return first_failed_; }
  int failed() const { return counts_.failed; }

 private:
  HeaderPlan Plan(const std::string& header_path, std::string_view bytes) {
    const std::optional<std::string> existing =
        Existing(platform_.files, header_path, bytes.size());
    if (!existing) {
      // A header there that cannot be read is replaced all the same.
      return PlanWithout(platform_.files.KindOf(header_path) ==
                         PathKind::kMissing);
    }
    return PlanHeader(*existing, bytes, header_template_);
  }

  // The directory just recorded, as a JSON line.
  void WriteLast() {
    const DirectoryRecord* last = recorder_.last();
    if (last == nullptr) {
      throw std::bad_alloc();  // the recorder had no memory for it
    }
    Write(PlanJsonLine(*last, state_.warnings.all()));
  }

  void Write(const std::string& line) {
    if (Status status = platform_.console.Write(line); !status.ok()) {
      throw FatalError(Message::kDeviceIoError, Site::kHeaderProgress,
                       std::move(status));
    }
  }

  void Warn(const std::string& line) {
    (void)platform_.console.WriteError(line);  // lost, it harms nothing
  }

  Platform& platform_;
  RunState& state_;
  FileSystem& looking_;
  RunRecorder& recorder_;
  HeaderLines header_template_;
  PlanCounts counts_;
  int first_failed_ = 0;
};

// A failure of the whole dry run whose plan goes out as JSON Lines: the
// diagnosis on the standard error, and on the standard output, in place of
// the report line that would break the JSON, the plan's last line with the
// failure.
int EndPlanWithFailure(const FatalError& error, RunState& state,
                       FileSystem& looking, Console& console,
                       RunRecorder& recorder) noexcept {
  std::string diagnosis;
  try {
    diagnosis = DiagnosisOnce(error, &state, looking);
    // Before the diagnosis, which a failed run ends with.
    WriteWarnings(state, console);
  } catch (const std::bad_alloc&) {
    diagnosis = "dirhead: ";
    diagnosis += MessageText(error.message());
    diagnosis += '\n';
  }
  (void)console.WriteError(diagnosis);  // the exit status tells
  recorder.RunFailed(error, diagnosis, state);
  recorder.End(state, kExitFailure);
  try {
    if (!recorder.lost()) {
      (void)console.Write(PlanSummaryJsonLine(recorder.record()));
    }
  } catch (const std::bad_alloc&) {
    // The exit status and the diagnosis tell.
  }
  return kExitFailure;
}

}  // namespace

int DryRun(Platform& platform, const RunOptions& options,
           const Schedule& schedule, RunRecorder& recorder) {
  DryRunFileSystem looking(platform.files);
  Platform dry{looking, platform.console, platform.clock, platform.processors};
  ConsoleText console(platform.console);
  TextFiles files(looking);
  RunState state;
  state.options = options;
  DryReporter reporter(platform, state, looking, recorder);
  int status = kExitSuccess;
  try {
    try {
      // A run takes its lock first.
      Check(looking.ProbeLock(), FileOperation::kLock, Site::kRunLock);
      WarnOfOperands(options, platform.console);
      Configure(files, &state);
      reporter.set_header_template(state.header_lines);
      recorder.BeginDirectories();
      ProcessDirectories(state.configuration, &state.header_lines, files,
                         reporter, platform.clock, schedule);
      // The exit status a run would end with, with -k or without; a strict
      // run takes every warning for a failure, and would write nothing.
      const bool refused =
          options.strict && (reporter.failed() > 0 || !state.warnings.empty());
      status = reporter.failed() > 0 || refused ? kExitFailure : kExitSuccess;
      if (refused) {
        recorder.Refused();
      }
      recorder.End(state, status);
      reporter.Summarize();
    } catch (const std::bad_alloc&) {
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    if (options.json) {
      return EndPlanWithFailure(error, state, looking, platform.console,
                                recorder);
    }
    return EndRecordedFailure(error, state, dry, console, recorder);
  }
  WriteWarnings(state, platform.console);
  // The exit status tells, should the line be lost.
  if (options.strict && status == kExitFailure) {
    // The line a strict run would end with.
    (void)platform.console.WriteError(StrictLine(
        reporter.failed(),
        static_cast<int>(state.warnings.Lines(state.hints_given).size())));
  } else if (reporter.failed() > 0) {
    (void)platform.console.WriteError(
        options.keep_going
            ? WouldSkipLine(reporter.failed())
            : WouldStopLine(reporter.first_failed(), reporter.failed()));
  }
  return status;
}

}  // namespace dirhead
