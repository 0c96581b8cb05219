#include "run/dry_run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "core/text_files.h"
#include "run/dry_run_file_system.h"
#include "run/dry_run_lines.h"
#include "run/exit_status.h"
#include "run/reporter.h"
#include "run/run_state.h"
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
  DryReporter(Platform& platform, RunState& state, FileSystem& looking)
      : platform_(platform), state_(state), looking_(looking) {}

  void Progress(const HeaderReport& report) override {
    const std::string header_path(report.header_path);
    const std::optional<std::string> existing =
        Existing(platform_.files, header_path, report.header_bytes.size());
    HeaderChange change = HeaderChange::kChanged;
    if (!existing) {
      // A header there that cannot be read is replaced all the same.
      if (platform_.files.KindOf(header_path) == PathKind::kMissing) {
        change = HeaderChange::kCreated;
      }
    } else if (*existing == report.header_bytes) {
      change = HeaderChange::kLeftAsItIs;
    }
    if (Status status = platform_.console.Write(
            DryRunLine(report.header_path, report.count_text,
                       report.kilobyte_text, change));
        !status.ok()) {
      throw FatalError(Message::kDeviceIoError, Site::kHeaderProgress,
                       std::move(status));
    }
    AddDirectoryWarnings(report, &state_.warnings);
  }

  void InPlace(const HeaderReport& /*report*/) override {}

  bool Skip(int directory, const FatalError& error) override {
    if (!IsDirectoryFailure(error)) {
      return false;
    }
    if (stopped_at_ == 0) {
      stopped_at_ = directory;
    }
    ++problems_;
    Warn(DiagnosisOnce(error, &state_, looking_));
    return true;
  }

  int stopped_at() const { return stopped_at_; }
  int problems() const { return problems_; }

 private:
  void Warn(const std::string& line) {
    (void)platform_.console.WriteError(line);  // lost, it harms nothing
  }

  Platform& platform_;
  RunState& state_;
  FileSystem& looking_;
  int stopped_at_ = 0;
  int problems_ = 0;
};

}  // namespace

int DryRun(Platform& platform, const RunOptions& options,
           const Schedule& schedule) {
  DryRunFileSystem looking(platform.files);
  Platform dry{looking, platform.console, platform.clock, platform.processors};
  ConsoleText console(platform.console);
  TextFiles files(looking);
  RunState state;
  state.options = options;
  DryReporter reporter(platform, state, looking);
  try {
    try {
      // A run takes its lock first.
      Check(looking.ProbeLock(), FileOperation::kLock, Site::kRunLock);
      Configure(files, &state);
      ProcessDirectories(state.configuration, &state.header_lines, files,
                         reporter, platform.clock, schedule);
    } catch (const std::bad_alloc&) {
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    return EndWithFailure(error, state, dry, console);
  }
  WriteWarnings(state, platform.console);
  if (reporter.stopped_at() > 0) {
    // The exit status tells, should the line be lost.
    (void)platform.console.WriteError(
        WouldStopLine(reporter.stopped_at(), reporter.problems()));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace dirhead
