// The lines a run leaves on the standard error, for the operator who reads
// only that (a scheduler's mail, a log): for a failure, which file or
// configuration value is concerned, the report's message, and where it
// helps, what to change; and the few other things a run has to say. Each
// is one line ending in LF, control bytes shown as "^J" and the like.
#ifndef DIRHEAD_RUN_DIAGNOSIS_H_
#define DIRHEAD_RUN_DIAGNOSIS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/fatal_error.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "stats/listing_scan.h"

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

// "dirhead: ZEB.CFG line 1: ..." when line 1 holds no number at all, so
// that no directory is processed (an empty file, a byte-order mark,
// UTF-16, a word); "" when it begins like a number.
std::string LineOneWarning(const Configuration& configuration);

// What a dry run warns of in ZEB.CFG, beyond what a run reports: LF line
// ends, descriptions or titles that look like UTF-8, a directory count
// that puts a description where the listing prefix should be.
std::vector<std::string> ConfigurationWarnings(
    const Configuration& configuration);

// A listing's size fields that hold no number (`totals` counts them).
std::string UnnumberedSizesWarning(std::string_view listing_path,
                                   const ListingTotals& totals);

// A dry run's last line when a run would stop: where, and how many
// directories would fail.
std::string WouldStopLine(int directory, int problems);

// The folder -C names cannot be entered.
std::string EnterFolderLine(const std::string& folder, const Status& status);

// How many directories keep going skipped.
std::string SkippedLine(int skipped);

// What a signal that stopped the run would leave: the headers from
// `first` to `last` are written (`written` of them, `skipped` skipped
// between), the rest as they were. Without the "dirhead: stopped by ...;"
// the signal's handler puts first, and without a line end.
std::string StopNote(std::string_view first, std::string_view last, int written,
                     int skipped);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DIAGNOSIS_H_
