/*
 * Checks the log by itself, with warnings made by hand. The first test compares whole lines, which
 * fixes the wording, the counts in brackets and the order of the kinds. The second looks at what a
 * report gets for one directory, through Of and KindName.
 */
#include "run/warning_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead {
namespace {

using ::testing::ElementsAre;

// The text is a fixed "TEXT" and the command stays empty, so an expected line ends right after the
// text.
Warning Make(WarningKind kind, int directory, std::string file, long line,
             long more_lines = 0) {
  return {kind, directory, std::move(file), line, more_lines, "TEXT"};
}

TEST(WarningLogTest, OneLinePerKindAtItsFirstPlace) {
  struct Case {
    const char* name;
    std::vector<Warning> warnings;
    std::vector<std::string> lines;
  };
  const WarningKind ends = WarningKind::kListingLineEnds;
  const WarningKind sizes = WarningKind::kSeparatedSize;
  // In the case of lines and listings, L/DIR1 brings its own 2 more lines, while L/DIR2 counts as
  // one listing although it has 5 more lines of its own.
  const Case cases[] = {
      {"none", {}, {}},
      {"one place",
       {Make(ends, 1, "L/DIR1", 1)},
       {"dirhead: warning: L/DIR1 line 1: TEXT\n"}},
      {"the whole file",
       {Make(ends, 1, "L/DIR1", 0)},
       {"dirhead: warning: L/DIR1: TEXT\n"}},
      {"more listings",
       {Make(ends, 1, "L/DIR1", 1), Make(ends, 2, "L/DIR2", 1),
        Make(ends, 3, "L/DIR3", 4)},
       {"dirhead: warning: L/DIR1 line 1 (and 2 more listings): TEXT\n"}},
      {"more lines of the same file",
       {Make(sizes, 1, "L/DIR1", 3, 1),
        Make(WarningKind::kUtf8Text, 0, "ZEB.CFG", 2)},
       {"dirhead: warning: L/DIR1 line 3 (and 1 more line): TEXT\n",
        "dirhead: warning: ZEB.CFG line 2: TEXT\n"}},
      {"lines and listings, kinds in the order they first came",
       {Make(sizes, 1, "L/DIR1", 3, 2), Make(ends, 1, "L/DIR1", 1),
        Make(sizes, 2, "L/DIR2", 9, 5), Make(sizes, 4, "L/DIR4", 1)},
       {"dirhead: warning: L/DIR1 line 3 (and 2 more lines, and 2 more "
        "listings): TEXT\n",
        "dirhead: warning: L/DIR1 line 1: TEXT\n"}},
      {"lines of ZEB.CFG apart",
       {Make(WarningKind::kDescriptionCut, 1, "ZEB.CFG", 2),
        Make(WarningKind::kDescriptionCut, 3, "ZEB.CFG", 4)},
       {"dirhead: warning: ZEB.CFG line 2 (and 1 more line): TEXT\n"}},
      {"control bytes of a name shown",
       {Make(ends, 1, "L\n/DIR1", 1)},
       {"dirhead: warning: L^J/DIR1 line 1: TEXT\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarningLog log;
    for (const Warning& warning : c.warnings) {
      log.Add(warning);
    }
    // Lines merges warnings of a kind, but size still counts each one that was added.
    EXPECT_EQ(log.Lines(), c.lines);
    EXPECT_EQ(log.size(), c.warnings.size());
  }
}

TEST(WarningLogTest, ADirectorysWarningsForAReport) {
  WarningLog log;
  log.Add(Make(WarningKind::kNoDirectory, 0, "ZEB.CFG", 1));
  log.Add(Make(WarningKind::kListingLineEnds, 2, "L/DIR2", 1));
  log.Add(Make(WarningKind::kSeparatedSize, 2, "L/DIR2", 5));
  log.Add(Make(WarningKind::kSeparatedSize, 3, "L/DIR3", 5));
  // Turns the pointers into names, so that a failure prints readable text.
  const auto kinds = [&](int directory) {
    std::vector<std::string_view> names;
    for (const Warning* warning : log.Of(directory)) {
      names.push_back(KindName(warning->kind));
    }
    return names;
  };
  EXPECT_THAT(kinds(0), ElementsAre("no-directory"));
  EXPECT_THAT(kinds(2), ElementsAre("listing-line-ends", "separated-size"));
  // A directory without warnings gives an empty list, although its neighbours 0 and 2 have some.
  EXPECT_THAT(kinds(1), ElementsAre());
  EXPECT_EQ(log.size(), 4U);
}

}  // namespace
}  // namespace dirhead
