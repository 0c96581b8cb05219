// The command line: options are checked, and arguments that are no options
// are ignored, so that scripts that pass some keep working.
#ifndef DIRHEAD_RUN_COMMAND_LINE_H_
#define DIRHEAD_RUN_COMMAND_LINE_H_

#include <span>
#include <string>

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
// an operand. Returns what is wrong with them, in the words of the line
// that refuses them ("unknown option '--dryrun'"), or "" when nothing is:
// an unknown option, one without its value or with a value it takes none
// of, --help or --version beside another argument, or a lone "-". With
// `windows`, a lone "/?" asks for the help too.
std::string ParseCommandLine(std::span<const char* const> arguments,
                             bool windows, CommandLine* command_line);

// The line that refuses a command line: "dirhead: WHAT; dirhead --help
// lists the options" and LF, for the standard error.
std::string RefusalLine(std::string_view what);

// Writes the usage or "dirhead VERSION", lines ending in LF, to the
// standard output, and nothing else anywhere. Returns the exit status: 0,
// or 1 with a line on the standard error when the output fails.
int Answer(Request request, Console& console);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_COMMAND_LINE_H_
