// The report a failed run ends with: the report line on the console, in
// the tool's old form, and one line on the standard error for the operator
// who reads only that.
#ifndef DIRHEAD_RUN_FATAL_REPORT_H_
#define DIRHEAD_RUN_FATAL_REPORT_H_

#include <string>
#include <string_view>

#include "core/console_text.h"
#include "core/fatal_error.h"

namespace dirhead {

// The report's line: message, " in module DIRHEAD  at address ", location.
std::string ReportLine(const FatalError& error);

// Shows the report line between two line ends, writes `diagnosis` (one
// line, for the standard error) or, when it is empty, "dirhead: MESSAGE"
// and LF to the standard error, and when a person sits at the terminal
// asks for a key and waits for it. The run's files must be dropped first.
// Never throws.
void ReportFatal(const FatalError& error, std::string_view diagnosis,
                 ConsoleText& console) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_RUN_FATAL_REPORT_H_
