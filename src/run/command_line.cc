#include "run/command_line.h"

#include <string>

#include "core/fatal_error.h"
#include "run/exit_status.h"

namespace dirhead {
namespace {

constexpr std::string_view kUsage =
    "Usage: dirhead\n"
    "Writes the coloured header file of every directory named in ZEB.CFG.\n"
    "\n"
    "Run it in the folder that holds ZEB.CFG; it takes no options and asks\n"
    "nothing. For each directory j from 1 to N it reads the listing file\n"
    "PREFIXDIRj, puts the file count and the kilobyte total through COUNT,\n"
    "and replaces the header file PREFIXDIRj.HED, printing one progress\n"
    "line.\n"
    "\n"
    "Files:\n"
    "  ZEB.CFG          read: N, N descriptions, PREFIX (such as lists/), two\n"
    "                   title texts and the colour scheme, one a line, CR LF\n"
    "  PREFIXDIRj       read: directory j's listing\n"
    "  PREFIXDIRj.HED   written: directory j's header, 791 bytes\n"
    "  COUNT            written and read back, in the current folder\n"
    "\n"
    "The first failure ends the run with exit status 1: a report on the\n"
    "standard output, and on the standard error one line that names the\n"
    "file concerned and, where it can, what to change.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Manual: man dirhead\n";

}  // namespace

Request RequestOf(std::span<const char* const> arguments) {
  if (arguments.size() != 1) {
    return Request::kRun;
  }
  const std::string_view argument = arguments.front();
  if (argument == "--help" || argument == "-h") {
    return Request::kHelp;
  }
  if (argument == "--version") {
    return Request::kVersion;
  }
  return Request::kRun;
}

int Answer(Request request, Console& console) {
  const std::string text = request == Request::kVersion
                               ? std::string("dirhead " DIRHEAD_VERSION "\n")
                               : std::string(kUsage);
  if (!console.Write(text).ok()) {
    // The answer is all the command was for.
    (void)console.WriteError("dirhead: standard output: ");
    (void)console.WriteError(MessageText(Message::kDeviceIoError));
    (void)console.WriteError("\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace dirhead
