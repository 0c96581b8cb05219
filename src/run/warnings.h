// What a run finds that it takes silently, though a caller would see it in
// the headers or the operator may not have meant it: a configuration that
// processes no directory or whose count looks one off, ZEB.CFG's line ends
// and character set, texts cut in the header, and of each listing its
// line ends, a byte-order mark, UTF-16, size fields the count misreads and
// numbers too wide for their field. Each warning says where, what a caller
// will see, and what mends it.
#ifndef DIRHEAD_RUN_WARNINGS_H_
#define DIRHEAD_RUN_WARNINGS_H_

#include <string>
#include <string_view>

#include "run/configuration.h"
#include "run/reporter.h"
#include "run/warning_log.h"

namespace dirhead {

// Adds to `log` what ZEB.CFG holds that a run takes silently: a line 1
// that gives no directory, LF line ends, descriptions and titles that look
// like UTF-8 or Windows-1252, titles and descriptions longer than their
// fields, directory numbers wider than theirs, and a directory count that
// puts a description where the listing prefix should be. Only looks at
// `configuration`.
void AddConfigurationWarnings(const Configuration& configuration,
                              WarningLog* log);

// Adds to `log` what directory `report.directory`'s listing and header
// hold that a run takes silently: LF line ends, a byte-order mark, UTF-16,
// sizes with thousands separators or without digits, a file count or
// kilobyte total wider than its field.
void AddDirectoryWarnings(const HeaderReport& report, WarningLog* log);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_WARNINGS_H_
