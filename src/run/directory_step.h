// One directory from start to end, the sequential step: its listing,
// "COUNT" written and read back, its header composed, opened, shown,
// written and put in place. The sequential schedule is this step for each
// directory in turn; the pipeline does its stages ahead and falls back to
// it for a directory whose work ahead failed.
#ifndef DIRHEAD_RUN_DIRECTORY_STEP_H_
#define DIRHEAD_RUN_DIRECTORY_STEP_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/directory_paths.h"
#include "core/text_files.h"
#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "run/reporter.h"
#include "stats/count_file.h"
#include "stats/listing_scan.h"

namespace dirhead {

// Directory j's paths, made once.
std::shared_ptr<const DirectoryPaths> PathsFor(
    const Configuration& configuration, int directory);

// What is known of one directory from a try at it: what the step need not
// do again.
struct DirectoryWork {
  int directory = 0;
  std::shared_ptr<const DirectoryPaths> paths;  // never null
  std::optional<ListingTotals> totals;
  CountTexts texts;
  std::string header_bytes;  // composed; empty until then
  bool shown = false;        // the reporter was told of its progress

  // What the reporter is told; the paths are "" where they could not be
  // made.
  HeaderReport Report() const;
};

// The paths of the directories the run works on ahead of their turn, each
// made when first asked for and kept until the run is past it. Used by the
// run's own thread alone.
class PathBook {
 public:
  explicit PathBook(const Configuration& configuration)
      : configuration_(configuration) {}

  // Directory j's paths, made now if they were not yet. Never asked for a
  // directory whose paths were let go.
  std::shared_ptr<const DirectoryPaths> Of(int directory);

  // Lets the paths of the directories before `directory` go: the run asks
  // for none of them again.
  void ForgetBefore(int directory);

 private:
  const Configuration& configuration_;
  std::map<int, std::shared_ptr<const DirectoryPaths>> paths_;
  int forgotten_before_ = 1;  // every directory before it was let go
};

class DirectoryStep {
 public:
  DirectoryStep(const Configuration& configuration, HeaderLines* header_lines,
                TextFiles& files, Reporter& reporter, Clock& clock)
      : configuration_(configuration),
        header_lines_(header_lines),
        files_(files),
        reporter_(reporter),
        clock_(clock),
        count_(files) {}

  // Every stage of the step, but what `work` already holds; fails as the
  // stage that fails.
  void Run(DirectoryWork& work);

  // Ends the step with `failure`, one that the step would meet again,
  // once "COUNT" and the console are where the sequential run has them
  // when it fails there. What a failed step leaves of the header is
  // nothing, so its own stages are not done again.
  [[noreturn]] void FailAsBefore(DirectoryWork& work,
                                 const FatalError& failure);

  // The directory's listing read now. Fails as ScanListing does, or at the
  // listing path's site when the path is too long.
  ListingTotals Scan(const DirectoryWork& work) const;

  // Passes the directory's totals through "COUNT"; fails as CountFile.
  void WriteCount(const DirectoryWork& work);
  CountTexts ReadCount() { return count_.Read(); }

  // Lays the directory's fields into the header lines, which keep what
  // the directories before it left, and makes its header's bytes. Fails
  // as ComposeHeader does, then at the header path's site when the path is
  // too long.
  void Compose(DirectoryWork& work);

 private:
  const Configuration& configuration_;
  HeaderLines* header_lines_;
  TextFiles& files_;
  Reporter& reporter_;
  Clock& clock_;
  CountFile count_;
  int count_directory_ = 0;  // whose numbers "COUNT" holds
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DIRECTORY_STEP_H_
