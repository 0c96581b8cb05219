// The line a failed run leaves on the standard error, for the operator who
// reads only that (a scheduler's mail, a log): which file or configuration
// value is concerned, the report's message, and where it helps, what to
// change.
#ifndef DIRHEAD_RUN_DIAGNOSIS_H_
#define DIRHEAD_RUN_DIAGNOSIS_H_

#include <string>

#include "core/fatal_error.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace dirhead {

// "dirhead: SUBJECT: MESSAGE", then "; HINT" where a hint helps, then LF.
// SUBJECT is the file concerned as ZEB.CFG spells it ("C:\LISTS\DIR7",
// "COUNT", "ZEB.CFG"), "ZEB.CFG line K" for a value from the configuration,
// or "standard output"; it is left out, with its ": ", when no file is
// concerned (memory ran out). Control bytes show as "^J" and the like, so
// the whole is one line. The hints use what the failing call knew; the
// disk is looked at through `files` only for what it could not (other
// names of a missing one, whether a folder takes new files), changing
// nothing. Throws only std::bad_alloc.
std::string Diagnosis(const FatalError& error, const RunState& state,
                      FileSystem& files);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DIAGNOSIS_H_
