// The command line: dirhead takes no arguments and ignores any it is given,
// so that scripts that pass some keep working; only a lone --help, -h or
// --version asks something else of it.
#ifndef DIRHEAD_RUN_COMMAND_LINE_H_
#define DIRHEAD_RUN_COMMAND_LINE_H_

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace dirhead {

enum class Request { kRun, kHelp, kVersion };

// What the arguments after the program's name ask for: kHelp for "--help"
// or "-h" alone, kVersion for "--version" alone, else kRun.
Request RequestOf(std::span<const char* const> arguments);

// Writes the usage or "dirhead VERSION", lines ending in LF, to the
// standard output, and nothing else anywhere. Returns the exit status: 0,
// or 1 with a line on the standard error when the output fails.
int Answer(Request request, Console& console);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_COMMAND_LINE_H_
