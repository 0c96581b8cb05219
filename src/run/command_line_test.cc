#include "run/command_line.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

struct Parsed {
  std::string refusal;
  CommandLine command_line;
};

Parsed Parse(const std::vector<const char*>& arguments, bool windows = false) {
  Parsed parsed;
  parsed.refusal = ParseCommandLine(arguments, windows, &parsed.command_line);
  return parsed;
}

TEST(CommandLineTest, OptionsAreReadInEveryForm) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
    std::string directory;
    bool dry_run;
    bool keep_going;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {{}, Request::kRun, "", false, false, {}},
      {{"--help"}, Request::kHelp, "", false, false, {}},
      {{"-h"}, Request::kHelp, "", false, false, {}},
      {{"--version"}, Request::kVersion, "", false, false, {}},
      {{"-n"}, Request::kRun, "", true, false, {}},
      {{"--dry-run"}, Request::kRun, "", true, false, {}},
      {{"-k", "--dry-run"}, Request::kRun, "", true, true, {}},
      {{"-nk"}, Request::kRun, "", true, true, {}},
      {{"--keep-going"}, Request::kRun, "", false, true, {}},
      {{"-C", "/srv/files"}, Request::kRun, "/srv/files", false, false, {}},
      {{"-C/srv/files"}, Request::kRun, "/srv/files", false, false, {}},
      {{"-nC", "a b"}, Request::kRun, "a b", true, false, {}},
      {{"--directory=x"}, Request::kRun, "x", false, false, {}},
      {{"--directory", "x"}, Request::kRun, "x", false, false, {}},
      // Arguments that are no options are kept for the hints, and ignored.
      {{"old", "-n", "args"}, Request::kRun, "", true, false, {"old", "args"}},
      {{"--", "-n", "--help"},
       Request::kRun,
       "",
       false,
       false,
       {"-n", "--help"}},
      {{"-C", "-n"}, Request::kRun, "-n", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Parsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.command_line.request, c.request);
    EXPECT_EQ(parsed.command_line.options.directory, c.directory);
    EXPECT_EQ(parsed.command_line.options.dry_run, c.dry_run);
    EXPECT_EQ(parsed.command_line.options.keep_going, c.keep_going);
    EXPECT_EQ(parsed.command_line.options.operands, c.operands);
  }
}

TEST(CommandLineTest, WrongOptionsAreRefusedWithWhatIsWrong) {
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'"},
      {{"-v"}, "unknown option '-v'"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-nx"}, "unknown option '-x'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"-help"}, "unknown option '-e'"},
      {{"--help", "--verbose"}, "--help takes no other argument"},
      {{"--help", "x"}, "--help takes no other argument"},
      {{"x", "--version"}, "--version takes no other argument"},
      {{"-h", "-n"}, "-h takes no other argument"},
      {{"--help="}, "option '--help' takes no value"},
      {{"--dry-run=yes"}, "option '--dry-run' takes no value"},
      {{"-C"}, "option '-C' needs a folder"},
      {{"-n", "--directory"}, "option '--directory' needs a folder"},
      {{"--directory="}, "option '--directory' needs a folder"},
      {{"-"}, "'-' is no option (a file name here means nothing)"},
      {{"/?"}, ""},  // only on Windows
  };
  for (const auto& [arguments, refusal] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(Parse(arguments).refusal, refusal);
  }
  EXPECT_EQ(RefusalLine("unknown option '--dryrun'"),
            "dirhead: unknown option '--dryrun'; dirhead --help lists the "
            "options\n");
}

TEST(CommandLineTest, OnWindowsALoneSlashQuestionMarkAsksForHelp) {
  EXPECT_EQ(Parse({"/?"}, true).command_line.request, Request::kHelp);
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
  EXPECT_GT(version.size(), 9U);  // a version at all
  EXPECT_EQ(version.find_first_not_of("0123456789.", 8), version.size() - 1)
      << version;
  EXPECT_EQ(Answer(Request::kHelp, fake.console), kExitSuccess);
  EXPECT_THAT(fake.events, testing::Each(testing::StartsWith("console ")));
  // A closed output: the answer is lost, and the exit status says so.
  fake.console.set_failing(true);
  EXPECT_EQ(Answer(Request::kHelp, fake.console), kExitFailure);
  EXPECT_EQ(fake.console.error_output(),
            "dirhead: standard output: Device I/O error\n");
}

}  // namespace
}  // namespace dirhead
