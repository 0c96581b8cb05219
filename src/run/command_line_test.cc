#include "run/command_line.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/main_run.h"

namespace dirhead {
namespace {

TEST(CommandLineTest, OnlyALoneOptionAsksForAnything) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::kRun},
      {{"--help"}, Request::kHelp},
      {{"-h"}, Request::kHelp},
      {{"--version"}, Request::kVersion},
      {{"--help", "x"}, Request::kRun},  // scripts that pass arguments
      {{"x", "--version"}, Request::kRun},
      {{"--HELP"}, Request::kRun},
      {{"-help"}, Request::kRun},
      {{"--help="}, Request::kRun},
      {{"-V"}, Request::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(RequestOf(c.arguments), c.request);
  }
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
