#include "view/terminal_view.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(TerminalViewTest, BoxCharactersBecomeTheirUnicodeCharacters) {
  Cp437ToUtf8 converter;
  const std::pair<std::string, std::string> cases[] = {
      {"\xDA", "\u250C"}, {"\xBF", "\u2510"}, {"\xC0", "\u2514"},
      {"\xD9", "\u2518"}, {"\xC4", "\u2500"}, {"\xB3", "\u2502"},
      {"\x81", "\u00FC"}, {"\xE1", "\u00DF"}, {"Files", "Files"},
  };
  for (const auto& [cp437, utf8] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(TerminalText(cp437, Colours::kShown, converter), utf8);
    EXPECT_EQ(TerminalText(cp437, Colours::kLeftOut, converter), utf8);
  }
}

TEST(TerminalViewTest, CodesBecomeColoursResetAtLineEnds) {
  Cp437ToUtf8 converter;
  struct Case {
    std::string bytes;
    std::string coloured;
    std::string plain;  // colours left out
  };
  const Case cases[] = {
      {"@X1EA", "\x1b[93;44mA\x1b[0m", "A"},   // yellow on blue
      {"@X07A", "\x1b[37;40mA\x1b[0m", "A"},   // light grey on black
      {"@X8Fx", "\x1b[97;100mx\x1b[0m", "x"},  // bright background
      {"@X4cx", "\x1b[91;41mx\x1b[0m", "x"},   // lower-case digit
      {"@X1EA\r\nB", "\x1b[93;44mA\x1b[0m\r\nB", "A\r\nB"},
      {"A@X2FB@X30C", "A\x1b[97;42mB\x1b[30;46mC\x1b[0m", "ABC"},  // PC cyan
      // Malformed codes are the text they are.
      {"@X1", "@X1", "@X1"},
      {"@XZZ", "@XZZ", "@XZZ"},
      {"@x1E", "@x1E", "@x1E"},
      {"@X1G!", "@X1G!", "@X1G!"},
      {"@@X07", "@\x1b[37;40m\x1b[0m", "@"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(TerminalText(c.bytes, Colours::kShown, converter), c.coloured);
    EXPECT_EQ(TerminalText(c.bytes, Colours::kLeftOut, converter), c.plain);
  }
}

TEST(TerminalViewTest, ColoursOnlyToATerminalUnlessAskedFor) {
  struct Case {
    const char* when;
    bool terminal;
    const char* no_color;
    Colours colours;
  };
  const Case cases[] = {
      {"auto", true, nullptr, Colours::kShown},
      {"auto", false, nullptr, Colours::kLeftOut},  // a pipe or a file
      {"auto", true, "1", Colours::kLeftOut},
      {"auto", true, "", Colours::kShown},  // set but empty: not asked
      {"always", false, "1", Colours::kShown},
      {"never", true, nullptr, Colours::kLeftOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + (c.terminal ? " terminal" : " pipe") +
                 " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)"));
    EXPECT_EQ(ColoursFor(c.when, c.terminal, c.no_color), c.colours);
  }
}

TEST(TerminalViewTest, EveryScheme) {
  Cp437ToUtf8 converter;
  for (const char* scheme :
       {"BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "BROWN", "SILVER"}) {
    SCOPED_TRACE(scheme);
    const std::string golden = std::string(DIRHEAD_GOLDEN_DIR) + "/";
    EXPECT_EQ(TerminalText(FileBytes(golden + scheme + ".HED"), Colours::kShown,
                           converter),
              FileBytes(golden + "view/" + scheme + ".txt"));
  }
}

}  // namespace
}  // namespace dirhead
