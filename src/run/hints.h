// What to change, for the operator who reads a failed run's diagnosis: the
// hint that follows its message, made from what the failing call knew and
// the configuration. Some hints also warn a dry run of what it finds.
#ifndef DIRHEAD_RUN_HINTS_H_
#define DIRHEAD_RUN_HINTS_H_

#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "platform/platform.h"
#include "run/configuration.h"

namespace dirhead {

// The hint for `error`, "" when none helps. `operands` are the arguments
// that were no options; the disk is looked at through `files` only for
// what the failing call could not know (other names of a missing one,
// whether a folder takes new files), changing nothing. Throws
// std::bad_alloc, and FatalError should a path it looks at be too long to
// make.
std::string HintFor(const FatalError& error, const Configuration& configuration,
                    const std::vector<std::string>& operands,
                    FileSystem& files);

// The folder a failure of the run's lock names when it is the folder
// "COUNT" links into, as the file system walked it; "" when the failure
// is the current folder's lock, or "COUNT"'s own.
std::string CountFolderOfLock(const Status& status);

// ZEB.CFG has LF line ends, so that it is all line 1.
std::string LfLineEndsHint();

// The command that ends every line of ZEB.CFG with CR LF, those that end
// so already as they are.
std::string CrLfCommand();

// The configuration line nearest the listing prefix's own that looks like
// a prefix (it ends with \ or /) while the prefix's own does not: what a
// directory count one or two off gives. 0 when there is none.
long PrefixLikeLine(const Configuration& configuration);

// The directory count looks wrong, as line `prefix_like` (PrefixLikeLine)
// tells.
std::string CountLooksWrongHint(const Configuration& configuration,
                                long prefix_like);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_HINTS_H_
