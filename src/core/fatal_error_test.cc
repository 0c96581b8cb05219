/*
 * Holds the location codes and messages together with the places that repeat them. The sites are
 * read as text from the header's enum, then compared with kLocations. That table in turn gives the
 * lines expected in the manual and the README. The messages are looked up in the README one by
 * one.
 */
#include "core/fatal_error.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every location code the places that can fail have, read off their
// declaration: a place added there is checked here without being listed.
std::vector<Site> AllSites() {
  const std::string header =
      Contents(std::string(DIRHEAD_SOURCE_DIR) + "/src/core/fatal_error.h");
  // Matches an enumerator only as the enum writes it: two groups of four uppercase hex digits, a
  // quote between them and a comma after. A site written otherwise would be passed over here.
  const std::regex code("= 0x([0-9A-F]{4})'([0-9A-F]{4}),");
  std::vector<Site> sites;
  for (auto match = std::sregex_iterator(header.begin(), header.end(), code);
       match != std::sregex_iterator(); ++match) {
    // The two halves are joined before parsing: "0200" and "0040" become 0x02000040, kListingSize.
    sites.push_back(static_cast<Site>(
        std::stoul((*match)[1].str() + (*match)[2].str(), nullptr, 16)));
  }
  return sites;
}

TEST(FatalErrorTest, EverySiteHasItsOwnLocation) {
  const std::vector<Site> sites = AllSites();
  // Without a lower bound, a pattern that matched nothing would leave the loop below empty and the
  // test passing.
  ASSERT_GE(sites.size(), 20U);
  std::set<std::string> locations;
  for (const Site site : sites) {
    const std::string location = LocationText(site);
    ASSERT_EQ(location.size(), 9U);
    EXPECT_EQ(location.find_first_not_of("0123456789ABCDEF:"),
              std::string::npos);
    // insert reports false for a location already in the set, so two sites sharing a code fail
    // here.
    EXPECT_TRUE(locations.insert(location).second) << location;
  }
  // One known code pins the order of the halves, which the checks on length and characters would
  // not notice.
  EXPECT_EQ(LocationText(Site::kListingSize), "0200:0040");
}

// Every line of `text` that begins with a location code, as "0200:0040",
// and then `after`.
std::vector<std::string> LinesWithLocations(const std::string& text,
                                            const std::string& before,
                                            const std::string& after) {
  // `before` and `after` enter the pattern unescaped, so a caller that means a literal bar has to
  // escape it.
  const std::regex line("^" + before + "[0-9A-F]{4}:[0-9A-F]{4}" + after +
                        ".*$");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string next; std::getline(in, next);) {
    if (std::regex_match(next, line)) {
      lines.push_back(next);
    }
  }
  return lines;
}

TEST(FatalErrorTest, TheLocationsTableHoldsEverySiteOnceInOrder) {
  std::vector<Site> listed;
  for (const Location& location : kLocations) {
    listed.push_back(location.site);
    EXPECT_FALSE(location.step.empty()) << LocationText(location.site);
  }
  // Comparing whole vectors catches a missing, repeated or misplaced entry at once, as AllSites
  // keeps the order of declaration.
  EXPECT_EQ(listed, AllSites());
}

TEST(FatalErrorTest, TheManualListsExactlyTheLocations) {
  // A table of the location and its step, a tab between.
  std::vector<std::string> expected;
  for (const Location& location : kLocations) {
    expected.push_back(LocationText(location.site) + "\t" +
                       std::string(location.step));
  }
  const std::string manual =
      Contents(std::string(DIRHEAD_SOURCE_DIR) + "/man/dirhead.1");
  EXPECT_EQ(LinesWithLocations(manual, "", "\t"), expected);
}

TEST(FatalErrorTest, TheReadmeListsAllLocationsOrNone) {
  // Its table shows file names as code.
  std::vector<std::string> expected;
  for (const Location& location : kLocations) {
    // "$&" stands for the matched text, so "opening ZEB.CFG" is expected with backquotes around
    // the file name.
    const std::string step = std::regex_replace(
        std::string(location.step), std::regex("ZEB\\.CFG|COUNT"), "`$&`");
    expected.push_back("| " + LocationText(location.site) + " | " + step +
                       " |");
  }
  const std::vector<std::string> listed =
      LinesWithLocations(Contents(DIRHEAD_README), "\\| ", " \\|");
  if (!listed.empty()) {
    EXPECT_EQ(listed, expected);
  }
}

TEST(FatalErrorTest, ReadmeListsEveryMessage) {
  const std::string readme = Contents(DIRHEAD_README);
  // Relies on kOutOfMemory being the last enumerator: a message added after it would not be
  // checked.
  for (int message = 0; message <= static_cast<int>(Message::kOutOfMemory);
       ++message) {
    const std::string_view text = MessageText(static_cast<Message>(message));
    if (text == "File already open" || text == "Input past end of file" ||
        text == "Out of string space") {
      continue;  // cannot happen in a run: the README need not explain them
    }
    // The bars on both sides make the text fill a whole table cell, so a mention in running prose
    // does not count.
    EXPECT_NE(readme.find("| " + std::string(text) + " |"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace dirhead
