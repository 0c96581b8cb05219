#include "core/fatal_error.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/console_text.h"
#include "core/text_files.h"
#include "platform/fake_platform.h"

namespace dirhead {
namespace {

TEST(FatalErrorTest, ReportBytes) {
  FakePlatform fake;
  ConsoleText console(fake.console);
  TextFiles files(fake.files);
  ReportFatal(FatalError(Message::kFileNotFound, Site::kConfigurationOpen),
              "dirhead: ZEB.CFG: File not found\n", console, files);
  EXPECT_EQ(fake.console.output(),
            "\r\nFile not found in module DIRHEAD  at address 0100:0010\r\n");
  EXPECT_EQ(fake.console.error_output(), "dirhead: ZEB.CFG: File not found\n");
  EXPECT_EQ(fake.console.key_waits(), 0);
}

TEST(FatalErrorTest, KeyWaitOnlyAtATerminal) {
  FakePlatform fake;
  fake.console.set_terminal(true);
  fake.files.Add("OUT", "old");
  ConsoleText console(fake.console);
  TextFiles files(fake.files);
  files.OpenForWriting(2, "OUT", Durability::kDurable, Site::kHeaderOpen);
  files.WriteLine(2, "new", Site::kHeaderWrite);
  ReportFatal(FatalError(Message::kDiskFull, Site::kHeaderWrite), "", console,
              files);
  EXPECT_EQ(fake.console.output(),
            "\r\nDisk full in module DIRHEAD  at address 0300:0050\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(fake.console.key_waits(), 1);
  // Without a diagnosis, the message alone; before the wait, so that it
  // shows while the person is asked for a key.
  EXPECT_EQ(fake.console.error_output(), "dirhead: Disk full\n");
  EXPECT_LT(
      std::find(fake.events.begin(), fake.events.end(), "stderr dirhead: "),
      std::find(fake.events.begin(), fake.events.end(), "wait-key"));
  // The file being written was dropped before the wait, its target intact.
  EXPECT_EQ(fake.files.Content("OUT"), "old");
  EXPECT_EQ(fake.files.open_count(), 0);
}

TEST(FatalErrorTest, EverySiteHasItsOwnLocation) {
  std::set<std::string> locations;
  for (const SiteInfo& info : AllSites()) {
    const std::string location = LocationText(info.site);
    ASSERT_EQ(location.size(), 9U);
    EXPECT_EQ(location.find_first_not_of("0123456789ABCDEF:"),
              std::string::npos);
    EXPECT_TRUE(locations.insert(location).second) << location;
  }
}

TEST(FatalErrorTest, ReadmeListsEveryLocationAndMessage) {
  std::ifstream in(DIRHEAD_README);
  std::stringstream readme;
  readme << in.rdbuf();
  for (const SiteInfo& info : AllSites()) {
    EXPECT_NE(readme.str().find("| " + LocationText(info.site) + " |"),
              std::string::npos)
        << LocationText(info.site) << " " << info.what;
  }
  for (int message = 0; message <= static_cast<int>(Message::kOutOfMemory);
       ++message) {
    const std::string_view text = MessageText(static_cast<Message>(message));
    if (text == "File already open" || text == "Input past end of file" ||
        text == "Out of string space") {
      continue;  // cannot happen in a run: the README need not explain them
    }
    EXPECT_NE(readme.str().find("| " + std::string(text) + " |"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace dirhead
