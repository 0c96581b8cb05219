// The line a failure leaves on the standard error, for the operator who
// reads only that (a scheduler's mail, a log): which file or configuration
// value is concerned, the report's message, and where it helps, what to
// change.
#ifndef DIRHEAD_RUN_DIAGNOSIS_H_
#define DIRHEAD_RUN_DIAGNOSIS_H_

#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "platform/platform.h"
#include "run/configuration.h"

namespace dirhead {

// "dirhead: SUBJECT: MESSAGE", then "; HINT" where a hint helps (HintFor),
// then LF. SUBJECT is the file concerned as ZEB.CFG spells it
// ("C:\LISTS\DIR7", "COUNT", "ZEB.CFG"), "ZEB.CFG line K" for a value from
// the configuration, or "standard output"; it is left out, with its ": ",
// when no file is concerned (memory ran out). Control bytes show as "^J"
// and the like, so the whole is one line. `operands` are the arguments
// that were no options; `files` is looked at only as HintFor says. Throws
// only std::bad_alloc.
std::string Diagnosis(const FatalError& error,
                      const Configuration& configuration,
                      const std::vector<std::string>& operands,
                      FileSystem& files);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DIAGNOSIS_H_
