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

void ProcessDirectories(const Configuration& configuration,
                        HeaderLines* header_lines, TextFiles& files,
                        Reporter& reporter, Clock& clock,
                        const Schedule& schedule) {
  if (schedule.pipelined) {
    ProcessPipelined(configuration, header_lines, files, reporter, clock,
                     schedule.scan_threads,
                     std::clamp(schedule.group_size, 1, kMaxGroupSize));
    return;
  }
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

}  // namespace dirhead
