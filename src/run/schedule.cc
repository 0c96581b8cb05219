#include "run/schedule.h"

#include <algorithm>

#include "run/directory_step.h"
#include "run/pipeline.h"

namespace dirhead {

Schedule PipelinedSchedule(int processors) {
  // The run's own thread writes; the others read ahead, and more than four
  // only wait on each other. On one processor none starts: reading in turn
  // costs less than switching.
  const int threads = std::clamp(processors - 1, 0, 4);
  return {
      .pipelined = true, .scan_threads = threads, .group_size = kMaxGroupSize};
}

namespace {

void ProcessInTurn(const Configuration& configuration,
                   HeaderLines* header_lines, TextFiles& files,
                   Reporter& reporter, Clock& clock) {
  DirectoryStep step(configuration, header_lines, files, reporter, clock);
  for (int j = 1; j <= configuration.settings.directory_count; ++j) {
    DirectoryWork work;
    work.directory = j;
    work.paths = PathsFor(configuration, j);
    try {
      step.Run(work);
    } catch (const FatalError& error) {
      if (!reporter.Skip(work.Report(), error)) {
        throw;
      }
    }
  }
}

}  // namespace

void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        Reporter& reporter, Clock& clock,
                        const Schedule& schedule) {
  try {
    if (schedule.pipelined) {
      ProcessPipelined(configuration, header_lines, files, reporter, clock,
                       schedule.scan_threads,
                       std::clamp(schedule.group_size, 1, kMaxGroupSize));
    } else {
      ProcessInTurn(configuration, header_lines, files, reporter, clock);
    }
  } catch (...) {
    // The headers put in place before the failure are hastened to the
    // disk all the same; the failure to report is the first one.
    try {
      (void)files.file_system().SyncFolders();
    } catch (...) {
      // Out of memory there too: the first failure is still the one.
    }
    throw;
  }
  // Every schedule syncs the folders here alone, once the last header is
  // in place: a rename is on disk only with its folder, so no run may end
  // well before this succeeds. Its failure is the whole run's, whatever
  // the directories did: the headers are in place but may not outlive a
  // power loss, and no other try would show that they will.
  Check(files.file_system().SyncFolders(), FileOperation::kClose,
        Site::kHeaderFolderSync);
}

}  // namespace dirhead
