/*
 * Checks the banner templates and the choice of a scheme by name. One test compares a single line
 * byte for byte, one holds all seven schemes to the same lengths and visible characters, one
 * checks where the blank areas lie, and the last tries names that match and names that do not. The
 * tests share no changing state.
 */
#include "header/schemes.h"

#include <regex>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

// Leaves just the characters that take up a column: "@X1BDirectory@X1E" becomes "Directory". A
// code with lower-case digits would not fit the pattern, so it would stay in the text and fail the
// comparison.
std::string WithoutCodes(const std::string& line) {
  return std::regex_replace(line, std::regex("@X[0-9A-F]{2}"), "");
}

// Looks up by the upper-case name alone. The reference points into the table behind ColourSchemes,
// so it outlives the loop; an unknown name throws.
const ColourScheme& Scheme(std::string_view name) {
  for (const ColourScheme& scheme : ColourSchemes()) {
    if (scheme.names[0] == name) {
      return scheme;
    }
  }
  throw std::invalid_argument("no scheme");
}

TEST(SchemesTest, BlueLineFourCheckValue) {
  // A hexadecimal escape takes in every hexadecimal digit that follows, so a box byte needs
  // something else after it, here a space; "\xB3Directory" would draw the D into the escape.
  const std::string expected =
      "@X19 \xB3 \xB3 \xB3   @X10\xB3 \xB3 \xB3   @X1BDirectory@X1E" +
      std::string(39, ' ') + "@X19\xB3 \xB3 \xB3   @X10\xB3 \xB3 \xB3 @X07";
  EXPECT_EQ(HeaderTemplateLine(Scheme("BLUE"), 4), expected);
}

TEST(SchemesTest, EveryTemplateHasTheSkeletonsShape) {
  const std::size_t stored_lengths[] = {107, 111, 107, 107, 107, 131, 107};
  const std::string blue_visible[] = {
      " \xDA" + std::string(11, '\xC4') + "\xBF \xDA" +
          std::string(47, '\xC4') + "\xBF \xDA" + std::string(11, '\xC4') +
          "\xBF ",
      " \xB3 \xDA" + std::string(7, '\xC4') + "\xBF \xB3 \xB3 " +
          std::string(46, ' ') + "\xB3 \xB3 \xDA" + std::string(7, '\xC4') +
          "\xBF \xB3 ",
      " \xB3 \xB3 \xDA\xC4\xC4\xC4\xBF \xB3 \xB3 \xC0" +
          std::string(47, '\xC4') +
          "\xD9 \xB3 \xB3 \xDA\xC4\xC4\xC4\xBF "
          "\xB3 \xB3 ",
      " \xB3 \xB3 \xB3   \xB3 \xB3 \xB3   Directory" + std::string(39, ' ') +
          "\xB3 \xB3 \xB3   \xB3 \xB3 \xB3 ",
      " \xB3 \xB3 \xC0\xC4\xC4\xC4\xD9 \xB3 \xB3 \xDA" +
          std::string(47, '\xC4') +
          "\xBF \xB3 \xB3 \xC0\xC4\xC4\xC4\xD9 "
          "\xB3 \xB3 ",
      " \xB3 \xC0" + std::string(7, '\xC4') +
          "\xD9 \xB3 \xB3 Files      "
          "K-Bytes         Updated            \xB3 \xB3 \xC0" +
          std::string(7, '\xC4') + "\xD9 \xB3 ",
      " \xC0" + std::string(11, '\xC4') + "\xD9 \xC0" +
          std::string(47, '\xC4') + "\xD9 \xC0" + std::string(11, '\xC4') +
          "\xD9 ",
  };
  for (const ColourScheme& scheme : ColourSchemes()) {
    for (int line = 1; line <= kHeaderLineCount; ++line) {
      SCOPED_TRACE(std::string(scheme.names[0]) + " line " +
                   std::to_string(line));
      const std::string text = HeaderTemplateLine(scheme, line);
      EXPECT_EQ(text.size(), stored_lengths[line - 1]);
      EXPECT_EQ(WithoutCodes(text), blue_visible[line - 1]);
      EXPECT_EQ(text.substr(text.size() - 4), "@X07");
    }
  }
}

TEST(SchemesTest, FieldAreasAreBlankAfterTheirCodes) {
  struct Area {
    int line;
    Role role;
    int first;  // stored columns
    int last;
  };
  const Area areas[] = {
      {2, Role::kTitle, 34, 79}, {4, Role::kValue, 43, 81},
      {6, Role::kValue, 43, 48}, {6, Role::kValue, 64, 72},
      {6, Role::kValue, 88, 99},
  };
  for (const ColourScheme& scheme : ColourSchemes()) {
    for (const Area& area : areas) {
      SCOPED_TRACE(std::string(scheme.names[0]) + " line " +
                   std::to_string(area.line) + " column " +
                   std::to_string(area.first));
      const std::string text = HeaderTemplateLine(scheme, area.line);
      // The code is the four bytes just before the area: column 34 is index 33, so the code starts
      // at index 29.
      EXPECT_EQ(text.substr(area.first - 5, 4), CodeFor(scheme, area.role));
      EXPECT_EQ(text.substr(area.first - 1, area.last - area.first + 1),
                std::string(area.last - area.first + 1, ' '));
      EXPECT_NE(text[area.last], ' ');  // the area ends where it should
    }
  }
  // Silver alone colours its title unlike its values.
  EXPECT_EQ(HeaderTemplateLine(Scheme("SILVER"), 2).substr(29, 4), "@X71");
  EXPECT_EQ(HeaderTemplateLine(Scheme("SILVER"), 4).substr(38, 4), "@X7E");
}

TEST(SchemesTest, SelectionByExactName) {
  const std::pair<std::string, std::string> matches[] = {
      {"BLUE", "BLUE"},       {"Blue", "BLUE"},       {"blue", "BLUE"},
      {"GREEN", "GREEN"},     {"Green", "GREEN"},     {"green", "GREEN"},
      {"CYAN", "CYAN"},       {"Cyan", "CYAN"},       {"cyan", "CYAN"},
      {"RED", "RED"},         {"Red", "RED"},         {"red", "RED"},
      {"MAGENTA", "MAGENTA"}, {"Magenta", "MAGENTA"}, {"magenta", "MAGENTA"},
      {"BROWN", "BROWN"},     {"Brown", "BROWN"},     {"brown", "BROWN"},
      {"SILVER", "SILVER"},   {"Silver", "SILVER"},   {"silver", "SILVER"},
  };
  for (const auto& [name, scheme] : matches) {
    SCOPED_TRACE(name);
    // Fresh, empty lines for each name keep the result of one selection from passing as that of
    // the next.
    HeaderLines lines;
    SelectColourScheme(name, &lines);
    for (int line = 1; line <= kHeaderLineCount; ++line) {
      EXPECT_EQ(lines[line - 1], HeaderTemplateLine(Scheme(scheme), line));
    }
  }
  for (const std::string name :
       {"", "bLUE", "BLUe", "BLUE ", " Blue", "\tblue", "blue\t", "grey",
        "white", "yellow", "black"}) {
    // PrintToString puts the name in quotes and shows a tab as an escape, which makes the empty
    // and padded names readable in a failure.
    SCOPED_TRACE(testing::PrintToString(name));
    HeaderLines lines;
    SelectColourScheme(name, &lines);
    EXPECT_EQ(lines, HeaderLines());
  }
}

}  // namespace
}  // namespace dirhead
