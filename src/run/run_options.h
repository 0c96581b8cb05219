// What the command line asks of a run, beyond doing what ZEB.CFG says.
#ifndef DIRHEAD_RUN_RUN_OPTIONS_H_
#define DIRHEAD_RUN_RUN_OPTIONS_H_

#include <string>
#include <vector>

namespace dirhead {

struct RunOptions {
  // The folder to run in, as if started there; empty for the current one.
  std::string directory;
  // Read everything a run reads, write nothing, and say what a run would
  // do and where it would stop.
  bool dry_run = false;
  // Skip a directory whose listing cannot be read or whose header cannot
  // be written, and go on with the next.
  bool keep_going = false;
  // Say on the standard error what a run takes silently but a caller
  // would see (-w turns it off; a dry run always warns).
  bool warnings = true;
  // Check the whole area first, as a dry run does, and write nothing
  // when anything would fail or warn.
  bool strict = false;
  // Where the run's JSON report is written at its end, replaced whole;
  // empty for none.
  std::string report_path;
  // A dry run's plan as JSON Lines instead of text.
  bool json = false;
  // The arguments that are no options: ignored, but a missing ZEB.CFG's
  // hint looks at them.
  std::vector<std::string> operands;
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_RUN_OPTIONS_H_
