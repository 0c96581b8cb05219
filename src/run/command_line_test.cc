/*
 * Runs the command line parser over tables of arguments and compares each result with an exact
 * text. Parse gathers the refusal and the filled CommandLine in one value, and Asked renders that
 * value as a short string, so that a case of accepted arguments is one line of input and one of
 * output. Refusals are compared word for word, since their text is what a user sees. The later
 * tests cover state left between parses, the warnings for operands, and the answers to help and
 * version, written to a fake console.
 */
#include "run/command_line.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

// What one parse gave: `refusal` is empty when the arguments were accepted, and only then does
// Asked look at `command_line`.
struct Parsed {
  std::string refusal;
  CommandLine command_line;
};

// Takes only what follows the program's name, with no null pointer at the end, since the span
// carries the length. `windows` is off by default, so a case that needs drive letters or "/?" as
// help must say so.
Parsed Parse(const std::vector<const char*>& arguments, bool windows = false) {
  Parsed parsed;
  parsed.refusal = ParseCommandLine(arguments, windows, &parsed.command_line);
  return parsed;
}

// What a command line asks for, in a few words: "help", or the options
// that differ from a plain run and the operands ("-n -C x [old]").
std::string Asked(const Parsed& parsed) {
  // The refusal goes first, so that options read before the wrong one are not shown as if
  // accepted. Its prefix makes an unexpected refusal fail the comparison with its reason in view.
  if (!parsed.refusal.empty()) {
    return "refused: " + parsed.refusal;
  }
  const CommandLine& line = parsed.command_line;
  if (line.request != Request::kRun) {
    return line.request == Request::kHelp ? "help" : "version";
  }
  const RunOptions& options = line.options;
  std::string asked;
  // Adds one piece with a blank before it unless it is the first. The calls below fix the order,
  // not the command line: "-kn" and "-nk" both give "-n -k". The text is built even when `set` is
  // false, and then dropped.
  auto add = [&](bool set, const std::string& text) {
    if (set) {
      asked += (asked.empty() ? "" : " ") + text;
    }
  };
  add(options.dry_run, "-n");
  add(options.keep_going, "-k");
  // The one flag that is on in a plain run, so it is shown when it is off.
  add(!options.warnings, "-w");
  add(options.strict, "--strict");
  add(options.json, "--json");
  add(!options.report_path.empty(), "--report=" + options.report_path);
  add(!options.directory.empty(), "-C " + options.directory);
  // The brackets keep an operand apart from an option of the same spelling: "-- -n" gives "[-n]",
  // while "-n" gives "-n".
  for (const std::string& operand : options.operands) {
    add(true, "[" + operand + "]");
  }
  return asked;
}

TEST(CommandLineTest, OptionsAreReadInEveryForm) {
  // Arguments, then what Asked makes of them. The shortened forms sit at the edge of being unique:
  // "--di" and "--dr" each fit one option, while "--d" fits two and so stands among the refusals.
  // An option that needs a value takes the next argument whatever it looks like, so "--report -n"
  // names a file "-n" and asks for no dry run.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{}, ""},
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"--version"}, "version"},
      {{"-n"}, "-n"},
      {{"--dry-run"}, "-n"},
      {{"-k", "--dry-run"}, "-n -k"},
      {{"-nk"}, "-n -k"},
      {{"-kn"}, "-n -k"},
      {{"--keep-going"}, "-k"},
      {{"-w"}, "-w"},
      {{"--no-warnings"}, "-w"},
      {{"--strict"}, "--strict"},
      {{"--report=run.json"}, "--report=run.json"},
      {{"--report", "run.json"}, "--report=run.json"},
      {{"--report", "-n"}, "--report=-n"},  // a value, as for -C
      {{"--report=a", "--report=b"}, "--report=b"},
      {{"-n", "--json"}, "-n --json"},
      {{"--json", "-n"}, "-n --json"},
      {{"-nkw", "--strict"}, "-n -k -w --strict"},
      // Any start of a long option that names it alone.
      {{"--dry"}, "-n"},
      {{"--dr"}, "-n"},
      {{"--k"}, "-k"},
      {{"--no"}, "-w"},
      {{"--no-warning"}, "-w"},
      {{"--st"}, "--strict"},
      {{"--rep=x"}, "--report=x"},
      {{"--r", "x"}, "--report=x"},
      {{"-n", "--j"}, "-n --json"},
      {{"--he"}, "help"},
      {{"--vers"}, "version"},
      {{"--di", "x"}, "-C x"},
      {{"-C", "/srv/files"}, "-C /srv/files"},
      {{"-C/srv/files"}, "-C /srv/files"},
      {{"-nC", "a b"}, "-n -C a b"},
      {{"--directory=x"}, "-C x"},
      {{"--directory", "x"}, "-C x"},
      {{"-C", "-n"}, "-C -n"},
      // Arguments that are no options are kept for the hints, and ignored.
      {{"old", "-n", "args"}, "-n [old] [args]"},
      {{"--", "-n", "--help"}, "[-n] [--help]"},
      {{"-k", "--", "--"}, "-k [--]"},
      {{"/?"}, "[/?]"},  // only Windows asks for help so
  };
  for (const auto& [arguments, asked] : cases) {
    // Names the arguments in a failure, which would otherwise point at the same line for every
    // case.
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(Asked(Parse(arguments)), asked);
  }
}

TEST(CommandLineTest, EachDirectoryIsTakenFromTheOneBefore) {
  struct Case {
    std::vector<const char*> arguments;
    bool windows;
    std::string directory;
  };
  // A separator is put in only where one is missing: "/srv" and "/srv/" both give "/srv/area".
  // ".." is kept as written, because dropping "srv/.." would name another folder where srv is a
  // symbolic link. "C:" joined with "files" stays "C:files", relative to that drive's current
  // folder; a backslash between them would mean the drive's root.
  const Case cases[] = {
      {{"-C", "/srv", "-C", "area"}, false, "/srv/area"},
      {{"-C", "/srv/", "-C", "area"}, false, "/srv/area"},
      {{"-C", "a", "-C", "b", "--directory=c"}, false, "a/b/c"},
      {{"-C", "/srv", "-C", "..", "-C", "other"}, false, "/srv/../other"},
      {{"-C", "/srv", "-C", "/tmp"}, false, "/tmp"},
      {{"-C", "area", "-n", "-C", "/tmp", "-C", "x"}, false, "/tmp/x"},
      // No drive letters here: "C:\x" is a name like any other.
      {{"-C", "/srv", "-C", "C:\\x"}, false, "/srv/C:\\x"},
      {{"-C", "C:\\srv", "-C", "area"}, true, "C:\\srv\\area"},
      {{"-C", "C:\\srv\\", "-C", "area"}, true, "C:\\srv\\area"},
      {{"-C", "C:/srv/", "-C", "area"}, true, "C:/srv/area"},
      {{"-C", "C:\\srv", "-C", "D:\\files"}, true, "D:\\files"},
      {{"-C", "C:\\srv", "-C", "d:files"}, true, "d:files"},
      {{"-C", "C:\\srv", "-C", R"(\\host\share)"}, true, R"(\\host\share)"},
      {{"-C", "C:\\srv", "-C", "//host/share"}, true, "//host/share"},
      {{"-C", "C:\\srv", "-C", "\\files"}, true, "\\files"},
      {{"-C", "C:", "-C", "files"}, true, "C:files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Parsed parsed = Parse(c.arguments, c.windows);
    // Checked beside the folder, so that a refused case shows its reason and not just a wrong
    // path.
    EXPECT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.command_line.options.directory, c.directory);
  }
}

TEST(CommandLineTest, WrongOptionsAreRefusedWithWhatIsWrong) {
  // Each case gives the whole refusal. In a cluster only the wrong letter is named ("-nx" gives
  // '-x'), and a value is cut off ("--dryrun=yes" gives '--dryrun'). A shortened option that fits
  // one is named in full ("--dry=yes" gives '--dry-run'), an ambiguous one as typed. An unknown
  // option outranks the rule that --help stands alone. The control byte 0x01 is shown as "^A", its
  // value plus 0x40.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-v"}, "unknown option '-v'"},
      {{"-nx"}, "unknown option '-x'"},
      {{"-xn"}, "unknown option '-x'"},
      {{"--vrebose"}, "unknown option '--vrebose'"},
      {{"--=x"}, "unknown option '--'"},
      {{"--dry\x01"}, "unknown option '--dry^A'"},
      // A near miss, or a long option given one dash, is named.
      {{"--dryrun"}, "unknown option '--dryrun' (did you mean --dry-run?)"},
      {{"--dryrun=yes"}, "unknown option '--dryrun' (did you mean --dry-run?)"},
      {{"--dry_run"}, "unknown option '--dry_run' (did you mean --dry-run?)"},
      {{"--keepgoing"},
       "unknown option '--keepgoing' (did you mean --keep-going?)"},
      {{"--verison"}, "unknown option '--verison' (did you mean --version?)"},
      {{"--jsno"}, "unknown option '--jsno' (did you mean --json?)"},
      {{"--stirct"}, "unknown option '--stirct' (did you mean --strict?)"},
      {{"--no-warnigns"},
       "unknown option '--no-warnigns' (did you mean --no-warnings?)"},
      {{"---dry-run"}, "unknown option '---dry-run' (did you mean --dry-run?)"},
      {{"--HELP"}, "unknown option '--HELP' (did you mean --help?)"},
      {{"-dry-run"}, "unknown option '-dry-run' (did you mean --dry-run?)"},
      {{"-dry"}, "unknown option '-dry' (did you mean --dry-run?)"},
      {{"-keep-going"},
       "unknown option '-keep-going' (did you mean --keep-going?)"},
      {{"-help"}, "unknown option '-help' (did you mean --help?)"},
      {{"-version"}, "unknown option '-version' (did you mean --version?)"},
      {{"-report=x"}, "unknown option '-report' (did you mean --report?)"},
      {{"-n", "-strict"}, "unknown option '-strict' (did you mean --strict?)"},
      // A start that fits several names them all.
      {{"--d"},
       "option '--d' is ambiguous: it may be --directory or --dry-run"},
      {{"--d=x"},
       "option '--d' is ambiguous: it may be --directory or --dry-run"},
      // Values given to an option that takes none, or missing.
      {{"--help="}, "option '--help' takes no value"},
      {{"--dry-run=yes"}, "option '--dry-run' takes no value"},
      {{"--dry=yes"}, "option '--dry-run' takes no value"},
      {{"--json=x"}, "option '--json' takes no value"},
      {{"-C"}, "option '-C' needs a folder"},
      {{"-nC"}, "option '-C' needs a folder"},
      {{"-C", ""}, "option '-C' needs a folder"},
      {{"-n", "--directory"}, "option '--directory' needs a folder"},
      {{"--directory="}, "option '--directory' needs a folder"},
      {{"--dir"}, "option '--directory' needs a folder"},
      {{"--report"}, "option '--report' needs a file name"},
      {{"--report="}, "option '--report' needs a file name"},
      {{"-n", "--rep"}, "option '--report' needs a file name"},
      // --help and --version are asked for alone.
      {{"--help", "x"}, "--help takes no other argument"},
      {{"x", "--version"}, "--version takes no other argument"},
      {{"-h", "-n"}, "-h takes no other argument"},
      {{"-hn"}, "-h takes no other argument"},
      {{"-nh"}, "-h takes no other argument"},
      {{"-n", "--help"}, "--help takes no other argument"},
      {{"--version", "-k"}, "--version takes no other argument"},
      {{"--help", "--version"}, "--help takes no other argument"},
      {{"-h", "-h"}, "-h takes no other argument"},
      {{"--help", "--"}, "--help takes no other argument"},
      {{"--vers", "--", "x"}, "--version takes no other argument"},
      {{"--help", "--verbose"}, "unknown option '--verbose'"},
      // --json is a dry run's.
      {{"--json"}, "option '--json' is for a dry run only: give -n with it"},
      {{"-k", "--json"},
       "option '--json' is for a dry run only: give -n with it"},
      {{"-"}, "'-' is no option (a file name here means nothing)"},
  };
  for (const auto& [arguments, refusal] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(Parse(arguments).refusal, refusal);
  }
  EXPECT_EQ(RefusalLine("unknown option '--dryrun'"),
            "dirhead: unknown option '--dryrun'; dirhead --help lists the "
            "options\n");
}

// The order of the calls is the test: each parse follows one that stopped in another state, so
// they must stay together and in this order.
TEST(CommandLineTest, EachParseStartsAfresh) {
  // getopt_long keeps its place between calls: a parse refused in the
  // middle of "-xn" must leave nothing of it to the next.
  EXPECT_EQ(Parse({"-xn"}).refusal, "unknown option '-x'");
  // Were the "n" left over from "-xn" read here, this would give "-n -k".
  EXPECT_EQ(Asked(Parse({"-k"})), "-k");
  EXPECT_EQ(Parse({"-n", "--directory"}).refusal,
            "option '--directory' needs a folder");
  // The parse before ended while wanting a folder; "x" must be an operand and not that missing
  // value.
  EXPECT_EQ(Asked(Parse({"x"})), "[x]");
  EXPECT_EQ(Asked(Parse({})), "");
}

TEST(CommandLineTest, EveryOperandIsWarnedOf) {
  EXPECT_EQ(OperandWarnings({}), "");
  // The reason follows from the text of the operand alone: one that begins with "-" can only have
  // come after "--". The tab is shown as "^I" (0x09 plus 0x40), so a control byte in an argument
  // does not reach the terminal raw.
  EXPECT_EQ(OperandWarnings({"dry-run", "/srv/area", "-n", "a\tb"}),
            "dirhead: 'dry-run' is ignored: options begin with -\n"
            "dirhead: '/srv/area' is ignored: options begin with -\n"
            "dirhead: '-n' is ignored: it follows --, which ends the "
            "options\n"
            "dirhead: 'a^Ib' is ignored: options begin with -\n");
}

TEST(CommandLineTest, OnWindowsALoneSlashQuestionMarkAsksForHelp) {
  EXPECT_EQ(Parse({"/?"}, true).command_line.request, Request::kHelp);
  // With another argument beside it, "/?" is an operand like "x", and the request stays a run.
  EXPECT_EQ(Parse({"/?", "x"}, true).command_line.request, Request::kRun);
  EXPECT_EQ(Parse({"/?"}, false).command_line.request, Request::kRun);
}

TEST(CommandLineTest, AnswersTouchOnlyTheOutput) {
  FakePlatform fake;
  EXPECT_EQ(Answer(Request::kVersion, fake.console), kExitSuccess);
  // Checked by hand: the Windows build's GoogleTest has no bracket
  // expressions in its regular expressions.
  const std::string version = fake.console.output();
  EXPECT_THAT(version, testing::StartsWith("dirhead "));
  EXPECT_THAT(version, testing::EndsWith("\n"));
  // "dirhead " is 8 bytes and the LF one more, so at least one byte must stand between them.
  EXPECT_GT(version.size(), 9U);  // a version at all
  // From byte 8 on, the first byte that is no digit or dot must be the final LF. "dirhead 1.2" and
  // LF is 12 bytes long, and the search stops at 11, the last index.
  EXPECT_EQ(version.find_first_not_of("0123456789.", 8), version.size() - 1)
      << version;
  EXPECT_EQ(Answer(Request::kHelp, fake.console), kExitSuccess);
  // Each recorded event must be the console's, so neither answer may touch files or anything else
  // the fake records.
  EXPECT_THAT(fake.events, testing::Each(testing::StartsWith("console ")));
  // The usage fits 80 columns and names every long option.
  const std::string usage = fake.console.output().substr(version.size());
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    // getline has taken off the LF, so this counts the visible bytes; 79 leaves the last of the 80
    // columns free.
    EXPECT_LE(line.size(), 79U) << line;
  }
  // The options that take a value are looked for with its placeholder, so the usage must show that
  // one is needed.
  for (const char* option :
       {"--directory=DIR", "--dry-run", "--json", "--keep-going",
        "--no-warnings", "--strict", "--report=FILE", "--help", "--version"}) {
    EXPECT_THAT(usage, testing::HasSubstr(option));
  }
  // A closed output: the answer is lost, and the exit status says so.
  fake.console.set_failing(true);
  // Help rather than version, but either would do: the failure is the console's, and it must turn
  // the status from success to failure.
  EXPECT_EQ(Answer(Request::kHelp, fake.console), kExitFailure);
  EXPECT_EQ(fake.console.error_output(),
            "dirhead: standard output: Device I/O error\n");
}

}  // namespace
}  // namespace dirhead
