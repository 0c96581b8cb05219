#include "run/command_line.h"

#include <string>

#include "core/fatal_error.h"
#include "run/exit_status.h"

namespace dirhead {
namespace {

constexpr std::string_view kUsage =
    "Usage: dirhead [-n] [-k] [-C DIR]\n"
    "Writes the coloured header file of every directory named in ZEB.CFG.\n"
    "\n"
    "Run it in the folder that holds ZEB.CFG; it asks nothing. For each\n"
    "directory j from 1 to N it reads the listing file PREFIXDIRj, puts the\n"
    "file count and the kilobyte total through COUNT, and replaces the\n"
    "header file PREFIXDIRj.HED, printing one progress line.\n"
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
    "Options:\n"
    "  -C DIR, --directory=DIR\n"
    "                   run in DIR, as if started there\n"
    "  -n, --dry-run    read everything a run reads, write nothing, and say\n"
    "                   for each directory what its header would show and\n"
    "                   whether it would change; report every problem a run\n"
    "                   would stop at, and more; exit 1 where a run would "
    "stop\n"
    "  -k, --keep-going skip a directory whose listing cannot be read or "
    "whose\n"
    "                   header cannot be written, and go on; exit 1 when any\n"
    "                   was skipped\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "  --               end of the options\n"
    "\n"
    "Other arguments are ignored. Exit status: 0 done, 1 a failure, 2 a\n"
    "command line refused.\n"
    "\n"
    "Manual: man dirhead\n";

std::string Quoted(std::string_view option) {
  std::string quoted;
  quoted.reserve(option.size() + 2);
  quoted += '\'';
  quoted += option;
  quoted += '\'';
  return quoted;
}

// One option, long or short, and its value where it takes one.
class Parser {
 public:
  Parser(std::span<const char* const> arguments, CommandLine* command_line)
      : arguments_(arguments), command_line_(command_line) {}

  std::string Parse() {
    bool options_ended = false;
    for (next_ = 0; next_ < arguments_.size();) {
      const std::string_view argument = arguments_[next_++];
      if (options_ended || !argument.starts_with("-")) {
        command_line_->options.operands.emplace_back(argument);
        continue;
      }
      std::string refusal;
      if (argument == "--") {
        options_ended = true;
      } else if (argument == "-") {
        refusal = "'-' is no option (a file name here means nothing)";
      } else if (argument.starts_with("--")) {
        refusal = Long(argument);
      } else {
        refusal = Shorts(argument);
      }
      if (!refusal.empty()) {
        return refusal;
      }
    }
    return "";
  }

 private:
  std::string Long(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    if (name == "--directory") {
      if (has_value) {
        return Directory(name, argument.substr(equals + 1));
      }
      return DirectoryFromNext(name);
    }
    bool* flag = nullptr;
    Request request = Request::kRun;
    if (name == "--dry-run") {
      flag = &command_line_->options.dry_run;
    } else if (name == "--keep-going") {
      flag = &command_line_->options.keep_going;
    } else if (name == "--help") {
      request = Request::kHelp;
    } else if (name == "--version") {
      request = Request::kVersion;
    } else {
      return "unknown option " + Quoted(name);
    }
    if (has_value) {
      return "option " + Quoted(name) + " takes no value";
    }
    return Set(name, flag, request);
  }

  // One or more short options run together: "-nk", "-C DIR", "-CDIR".
  std::string Shorts(std::string_view argument) {
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const std::string name = std::string("-") + argument[at];
      std::string refusal;
      switch (argument[at]) {
        case 'C':
          if (at + 1 < argument.size()) {
            return Directory(name, argument.substr(at + 1));
          }
          return DirectoryFromNext(name);
        case 'n':
          refusal = Set(name, &command_line_->options.dry_run, Request::kRun);
          break;
        case 'k':
          refusal =
              Set(name, &command_line_->options.keep_going, Request::kRun);
          break;
        case 'h':
          refusal = Set(name, nullptr, Request::kHelp);
          break;
        default:
          return "unknown option " + Quoted(name);
      }
      if (!refusal.empty()) {
        return refusal;
      }
    }
    return "";
  }

  std::string Set(std::string_view name, bool* flag, Request request) {
    if (flag != nullptr) {
      *flag = true;
      return "";
    }
    // Asked for alone, so that a script's mistake is not taken for a run.
    if (arguments_.size() != 1) {
      return std::string(name) + " takes no other argument";
    }
    command_line_->request = request;
    return "";
  }

  std::string DirectoryFromNext(std::string_view name) {
    if (next_ == arguments_.size()) {
      return "option " + Quoted(name) + " needs a folder";
    }
    return Directory(name, arguments_[next_++]);
  }

  std::string Directory(std::string_view name, std::string_view folder) {
    if (folder.empty()) {
      return "option " + Quoted(name) + " needs a folder";
    }
    command_line_->options.directory = folder;
    return "";
  }

  std::span<const char* const> arguments_;
  CommandLine* command_line_;
  std::size_t next_ = 0;
};

}  // namespace

std::string ParseCommandLine(std::span<const char* const> arguments,
                             bool windows, CommandLine* command_line) {
  *command_line = CommandLine();
  if (windows && arguments.size() == 1 &&
      std::string_view(arguments[0]) == "/?") {
    command_line->request = Request::kHelp;
    return "";
  }
  return Parser(arguments, command_line).Parse();
}

std::string RefusalLine(std::string_view what) {
  return "dirhead: " + std::string(what) +
         "; dirhead --help lists the options\n";
}

int Answer(Request request, Console& console) {
  const std::string text = request == Request::kVersion
                               ? std::string("dirhead " DIRHEAD_VERSION "\n")
                               : std::string(kUsage);
  if (!console.Write(text).ok()) {
    // The answer is all the command was for. Should the standard error
    // fail too, the exit status still tells.
    (void)console.WriteError("dirhead: standard output: ");
    (void)console.WriteError(MessageText(Message::kDeviceIoError));
    (void)console.WriteError("\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace dirhead
