#include "run/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "run/exit_status.h"
#include "run/shown_text.h"

namespace dirhead {
namespace {

constexpr std::string_view kUsage =
    "Usage: dirhead [-n [--json]] [-k] [-w] [--strict] [--report=FILE]\n"
    "               [-C DIR]...\n"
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
    "                   run in DIR, as if started there; a second -C is\n"
    "                   taken from the first, unless it is absolute\n"
    "  -n, --dry-run    read everything a run reads, write nothing, and say\n"
    "                   for each directory what its header would show and\n"
    "                   whether it would change; report every problem a run\n"
    "                   would stop at, and more; exit 1 where a run would "
    "stop\n"
    "      --json       with -n: the dry run's plan as JSON Lines\n"
    "  -k, --keep-going skip a directory whose listing cannot be read or "
    "whose\n"
    "                   header cannot be written, and go on; exit 1 when any\n"
    "                   was skipped\n"
    "  -w, --no-warnings\n"
    "                   write no warnings on the standard error, only\n"
    "                   the diagnoses of failures (a dry run still warns)\n"
    "      --strict     check the whole area first and write nothing when\n"
    "                   anything would fail or warn\n"
    "      --report=FILE\n"
    "                   write a JSON report of the run to FILE at its end\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "  --               end of the options\n"
    "\n"
    "Long options may be shortened to any unambiguous start (--dry).\n"
    "Other arguments are ignored, each with a warning. Exit status: 0 done,\n"
    "1 a failure, 2 a command line refused.\n"
    "\n"
    "Manual: man dirhead\n";

// What getopt_long returns for each option; the long-only ones take codes
// beyond every character.
enum OptionCode : int {
  kDirectoryCode = 'C',
  kDryRunCode = 'n',
  kKeepGoingCode = 'k',
  kHelpCode = 'h',
  kNoWarningsCode = 'w',
  kVersionCode = 256,
  kStrictCode,
  kReportCode,
  kJsonCode,
};

// getopt_long's answer for an argument that is no option, and for an
// option that lacks its value (the short options below begin with "-:").
constexpr int kOperandCode = 1;
constexpr int kMissingValueCode = ':';
constexpr int kUnknownCode = '?';

// The options' short forms: "-" hands back operands in their place (and
// overrides POSIXLY_CORRECT), ":" tells a missing value from an unknown
// option.
constexpr const char* kShortOptions = "-:C:nkhw";

struct KnownOption {
  const char* name;        // the long form, without its dashes
  int code;                // as getopt_long returns it
  const char* value_name;  // what a refusal says it needs; null: no value
};

constexpr std::array<KnownOption, 9> kOptions = {{
    {"directory", kDirectoryCode, "a folder"},
    {"dry-run", kDryRunCode, nullptr},
    {"keep-going", kKeepGoingCode, nullptr},
    {"no-warnings", kNoWarningsCode, nullptr},
    {"strict", kStrictCode, nullptr},
    {"report", kReportCode, "a file name"},
    {"json", kJsonCode, nullptr},
    {"help", kHelpCode, nullptr},
    {"version", kVersionCode, nullptr},
}};

// The table getopt_long reads, made once from kOptions.
const option* LongOptions() {
  static const std::array<option, kOptions.size() + 1> kTable = [] {
    std::array<option, kOptions.size() + 1> built{};
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
      built[i] = {
          kOptions[i].name,
          kOptions[i].value_name != nullptr ? required_argument : no_argument,
          nullptr, kOptions[i].code};
    }
    return built;  // ends with an entry of zeros
  }();
  return kTable.data();
}

const KnownOption* KnownOptionOf(int code) {
  const auto found = std::ranges::find(kOptions, code, &KnownOption::code);
  return found == kOptions.end() ? nullptr : &*found;
}

std::string LongName(const KnownOption& known) {
  return std::string("--") + known.name;
}

std::string InQuotes(std::string_view text) {
  // Appended, not added up: g++ 12 sees an overlap in "'" + text.
  std::string quoted(1, '\'');
  quoted += Shown(text);
  quoted += '\'';
  return quoted;
}

char Lower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a')
                                    : byte;
}

// The edits (a byte inserted, dropped, changed, or two swapped) that make
// `from` into `to`.
std::size_t EditDistance(std::string_view from, std::string_view to) {
  std::vector<std::vector<std::size_t>> d(
      from.size() + 1, std::vector<std::size_t>(to.size() + 1));
  for (std::size_t i = 0; i <= from.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t k = 0; k <= to.size(); ++k) {
    d[0][k] = k;
  }
  for (std::size_t i = 1; i <= from.size(); ++i) {
    for (std::size_t k = 1; k <= to.size(); ++k) {
      const std::size_t change = from[i - 1] == to[k - 1] ? 0 : 1;
      d[i][k] = std::min(
          {d[i - 1][k] + 1, d[i][k - 1] + 1, d[i - 1][k - 1] + change});
      if (i > 1 && k > 1 && from[i - 1] == to[k - 2] &&
          from[i - 2] == to[k - 1]) {
        d[i][k] = std::min(d[i][k], d[i - 2][k - 2] + 1);
      }
    }
  }
  return d[from.size()][to.size()];
}

// The long option that `word` (its dashes and any "=value" gone) was most
// likely meant for: the one it names in any letter case, or starts
// unambiguously, or misses by an edit or two; null when none stands out.
const KnownOption* NearestOption(std::string_view word) {
  std::string name(word.substr(0, word.find('=')));
  std::ranges::transform(name, name.begin(), Lower);
  if (name.size() < 2) {
    return nullptr;  // "-v" could be meant for anything
  }
  const KnownOption* started = nullptr;
  int starts = 0;
  const KnownOption* nearest = nullptr;
  std::size_t nearest_distance = name.size() <= 4 ? 2 : 3;  // beyond reach
  bool tied = false;
  for (const KnownOption& known : kOptions) {
    const std::string_view candidate = known.name;
    if (candidate.starts_with(name)) {
      started = &known;
      ++starts;
    }
    const std::size_t distance = EditDistance(name, candidate);
    if (distance < nearest_distance) {
      nearest = &known;
      nearest_distance = distance;
      tied = false;
    } else if (distance == nearest_distance && nearest != nullptr) {
      tied = true;
    }
  }
  if (nearest != nullptr && nearest_distance == 0) {
    return nearest;
  }
  if (starts == 1) {
    return started;
  }
  return tied ? nullptr : nearest;
}

std::string Unknown(std::string_view shown, const KnownOption* meant) {
  std::string what = "unknown option " + InQuotes(shown);
  if (meant != nullptr) {
    what += " (did you mean " + LongName(*meant) + "?)";
  }
  return what;
}

bool IsSeparator(char byte, bool windows) {
  return byte == '/' || (windows && byte == '\\');
}

// Whether a -C folder starts again from the root rather than from the one
// before: "/srv"; on Windows also "\srv", "\\server\share" and any path
// with a drive letter ("C:\srv", "C:srv").
bool IsAbsolute(std::string_view folder, bool windows) {
  if (!folder.empty() && IsSeparator(folder.front(), windows)) {
    return true;
  }
  return windows && folder.size() >= 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') ||
          (folder[0] >= 'a' && folder[0] <= 'z'));
}

// The folder `next` names when taken from inside `base`, as make and git
// chain their -C.
std::string Chained(const std::string& base, std::string_view next,
                    bool windows) {
  if (base.empty() || IsAbsolute(next, windows)) {
    return std::string(next);
  }
  // "C:" names the drive's current folder: "C:" then "srv" is "C:srv".
  const bool bare_drive = windows && base.size() == 2 && base[1] == ':';
  if (IsSeparator(base.back(), windows) || bare_drive) {
    return base + std::string(next);
  }
  return base + (windows ? '\\' : '/') + std::string(next);
}

// One pass of getopt_long over the arguments. getopt_long keeps its place
// in globals, so the pass starts by resetting them (an optind of 0 starts
// afresh in glibc and in MinGW-w64 alike) and must not overlap another.
class Parser {
 public:
  Parser(std::span<const char* const> arguments, bool windows,
         CommandLine* command_line)
      : windows_(windows), command_line_(command_line) {
    words_.emplace_back("dirhead");
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) {
      argv_.push_back(word.data());
    }
    argv_.push_back(nullptr);
  }

  std::string Parse() {
    opterr = 0;  // the refusals are ours
    optind = 0;
    const int count = static_cast<int>(words_.size());
    for (;;) {
      // The argument getopt_long looks at next, or still looks at within a
      // run of short options.
      const auto at = static_cast<std::size_t>(std::max(optind, 1));
      int long_index = -1;
      const int code = getopt_long(count, argv_.data(), kShortOptions,
                                   LongOptions(), &long_index);
      if (code == -1) {
        break;
      }
      ++items_;
      const std::string_view word =
          at < words_.size() ? std::string_view(words_[at]) : "";
      std::string refusal;
      if (code == kUnknownCode || code == kMissingValueCode) {
        refusal = Refused(code, word);
      } else if (code == kOperandCode) {
        refusal = Operand(optarg);
      } else {
        refusal = Option(code, long_index);
      }
      if (refusal.empty() && !alone_.empty() && items_ > 1) {
        refusal = alone_ + " takes no other argument";
      }
      if (!refusal.empty()) {
        return refusal;
      }
    }
    // What follows "--" is no option, whatever it looks like.
    for (auto at = static_cast<std::size_t>(optind); at < words_.size(); ++at) {
      command_line_->options.operands.push_back(words_[at]);
    }
    if (!alone_.empty() && words_.size() != 2) {
      return alone_ + " takes no other argument";
    }
    RunOptions& options = command_line_->options;
    if (options.json && !options.dry_run) {
      return "option '--json' is for a dry run only: give -n with it";
    }
    return "";
  }

 private:
  // An option getopt_long took, in its long form when `long_index` is one.
  std::string Option(int code, int long_index) {
    const KnownOption& known = *KnownOptionOf(code);
    const bool long_form = long_index >= 0;
    const std::string name = long_form
                                 ? LongName(known)
                                 : std::string("-") + static_cast<char>(code);
    if (known.value_name != nullptr && (optarg == nullptr || *optarg == '\0')) {
      return "option " + InQuotes(name) + " needs " + known.value_name;
    }
    RunOptions& options = command_line_->options;
    switch (code) {
      case kDirectoryCode:
        options.directory = Chained(options.directory, optarg, windows_);
        break;
      case kDryRunCode:
        options.dry_run = true;
        break;
      case kKeepGoingCode:
        options.keep_going = true;
        break;
      case kNoWarningsCode:
        options.warnings = false;
        break;
      case kStrictCode:
        options.strict = true;
        break;
      case kReportCode:
        options.report_path = optarg;
        break;
      case kJsonCode:
        options.json = true;
        break;
      case kHelpCode:
      case kVersionCode:
        // Asked for alone, so that a script's mistake is not taken for a
        // run.
        if (alone_.empty()) {
          alone_ = name;
          command_line_->request =
              code == kHelpCode ? Request::kHelp : Request::kVersion;
        }
        break;
      default:
        break;
    }
    return "";
  }

  std::string Operand(std::string_view operand) {
    if (operand == "-") {
      return "'-' is no option (a file name here means nothing)";
    }
    command_line_->options.operands.emplace_back(operand);
    return "";
  }

  // What getopt_long refused, told from the argument itself: getopt
  // implementations differ in how they classify a long option's fault.
  std::string Refused(int code, std::string_view word) {
    if (word.starts_with("--")) {
      return RefusedLong(word);
    }
    // A run of short options: optopt is the letter that failed.
    if (code == kMissingValueCode) {
      if (const KnownOption* known = KnownOptionOf(optopt); known != nullptr) {
        return "option " +
               InQuotes(std::string("-") + static_cast<char>(optopt)) +
               " needs " + known->value_name;
      }
    }
    // "-dry-run" is a long option given one dash.
    if (const KnownOption* meant = NearestOption(word.substr(1))) {
      return Unknown(word.substr(0, word.find('=')), meant);
    }
    if (optopt > 0 && optopt < 256) {
      return Unknown(std::string("-") + static_cast<char>(optopt), nullptr);
    }
    return Unknown(word, nullptr);
  }

  static std::string RefusedLong(std::string_view word) {
    const std::size_t equals = word.find('=');
    const std::string_view written = word.substr(0, equals);
    const std::string_view name = written.substr(2);
    std::vector<const KnownOption*> matches;
    for (const KnownOption& known : kOptions) {
      const std::string_view candidate = known.name;
      if (candidate == name) {
        matches.assign(1, &known);
        break;
      }
      if (!name.empty() && candidate.starts_with(name)) {
        matches.push_back(&known);
      }
    }
    if (matches.empty()) {
      return Unknown(written, NearestOption(name));
    }
    if (matches.size() > 1) {
      std::string names;
      for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) {
          names += i + 1 == matches.size() ? " or " : ", ";
        }
        names += LongName(*matches[i]);
      }
      return "option " + InQuotes(written) + " is ambiguous: it may be " +
             names;
    }
    const KnownOption& known = *matches.front();
    if (known.value_name != nullptr) {
      return "option " + InQuotes(LongName(known)) + " needs " +
             known.value_name;
    }
    return "option " + InQuotes(LongName(known)) + " takes no value";
  }

  bool windows_;
  CommandLine* command_line_;
  std::vector<std::string> words_;  // the program's name, then the arguments
  std::vector<char*> argv_;         // words_ as getopt_long takes them
  int items_ = 0;                   // options and operands met so far
  std::string alone_;               // --help or --version as given, once met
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
  return Parser(arguments, windows, command_line).Parse();
}

std::string RefusalLine(std::string_view what) {
  return "dirhead: " + std::string(what) +
         "; dirhead --help lists the options\n";
}

std::string OperandWarnings(const std::vector<std::string>& operands) {
  std::string lines;
  for (const std::string& operand : operands) {
    // Only "--" lets a word that begins with "-" through as an operand.
    lines += "dirhead: " + InQuotes(operand) + " is ignored: " +
             (operand.starts_with("-") ? "it follows --, which ends the options"
                                       : "options begin with -") +
             "\n";
  }
  return lines;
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
