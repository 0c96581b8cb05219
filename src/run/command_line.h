// The command line, read with getopt_long: options are checked, and
// arguments that are no options are ignored with a warning, so that scripts
// that pass some keep working.
#ifndef DIRHEAD_RUN_COMMAND_LINE_H_
#define DIRHEAD_RUN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/run_options.h"

namespace dirhead {

enum class Request { kRun, kHelp, kVersion };

struct CommandLine {
  Request request = Request::kRun;
  RunOptions options;
};

// Reads the arguments after the program's name into `*command_line`. An
// argument that begins with "-" is an option, up to a "--"; any other is
// an operand. A long option may be shortened to any start that names it
// alone (--dry). Each -C is taken from inside the folder of the one before
// unless it is absolute (with `windows`, also a drive letter or a UNC
// path), so that they make one folder. Returns what is wrong with the
// arguments, in the words of the line that refuses them ("unknown option
// '--dryrun' (did you mean --dry-run?)"), or "" when nothing is: an
// unknown option (with the option it most likely meant), a start that
// fits several, one without its value or with a value it takes none of,
// --help or --version beside another argument, --json without -n, or a
// lone "-". With `windows`, a lone "/?" asks for the help too. Uses
// getopt_long's globals: not to be called on two threads at once.
std::string ParseCommandLine(std::span<const char* const> arguments,
                             bool windows, CommandLine* command_line);

// One line for each operand, saying that it is ignored and why ("dirhead:
// 'dry-run' is ignored: options begin with -"), each ending in LF; "" for
// none.
std::string OperandWarnings(const std::vector<std::string>& operands);

// The line that refuses a command line: "dirhead: WHAT; dirhead --help
// lists the options" and LF, for the standard error.
std::string RefusalLine(std::string_view what);

// Writes the usage or "dirhead VERSION", lines ending in LF, to the
// standard output, and nothing else anywhere. Returns the exit status: 0,
// or 1 with a line on the standard error when the output fails.
int Answer(Request request, Console& console);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_COMMAND_LINE_H_
