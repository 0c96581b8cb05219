// What a run says on the standard error of what it takes silently, though
// it may not be what the operator meant: a line 1 that gives no directory
// (every run), and for a dry run the configuration's line ends, text that
// looks like UTF-8, a directory count that looks wrong, and size fields
// that hold no number. Each is one line ending in LF.
#ifndef DIRHEAD_RUN_WARNINGS_H_
#define DIRHEAD_RUN_WARNINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "run/configuration.h"
#include "stats/listing_scan.h"

namespace dirhead {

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

}  // namespace dirhead

#endif  // DIRHEAD_RUN_WARNINGS_H_
