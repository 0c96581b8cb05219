/*
 * Calls ReportFatal on a fake console and compares the exact bytes it leaves on the console and on
 * the standard error, with and without a terminal and a diagnosis.
 */
#include "run/fatal_report.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/fake_platform.h"

namespace dirhead {
namespace {

TEST(FatalReportTest, ReportBytes) {
  FakePlatform fake;
  ConsoleText console(fake.console);
  ReportFatal(FatalError(Message::kFileNotFound, Site::kConfigurationOpen),
              "dirhead: ZEB.CFG: File not found\n", console);
  // The two blanks before "at" belong there: the module name is padded to eight characters and a
  // blank follows it.
  EXPECT_EQ(fake.console.output(),
            "\r\nFile not found in module DIRHEAD  at address 0100:0010\r\n");
  EXPECT_EQ(fake.console.error_output(), "dirhead: ZEB.CFG: File not found\n");
  // The fake console is no terminal unless told so, and nobody could press a key.
  EXPECT_EQ(fake.console.key_waits(), 0);
}

TEST(FatalReportTest, KeyWaitOnlyAtATerminal) {
  FakePlatform fake;
  fake.console.set_terminal(true);
  ConsoleText console(fake.console);
  ReportFatal(FatalError(Message::kDiskFull, Site::kHeaderWrite), "", console);
  EXPECT_EQ(fake.console.output(),
            "\r\nDisk full in module DIRHEAD  at address 0300:0050\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(fake.console.key_waits(), 1);
  // Without a diagnosis, the message alone; before the wait, so that it
  // shows while the person is asked for a key.
  EXPECT_EQ(fake.console.error_output(), "dirhead: Disk full\n");
  // A missing "stderr" event would be found at the end and fail the comparison; that the wait took
  // place is checked by the count above.
  EXPECT_LT(
      std::find(fake.events.begin(), fake.events.end(), "stderr dirhead: "),
      std::find(fake.events.begin(), fake.events.end(), "wait-key"));
}

}  // namespace
}  // namespace dirhead
