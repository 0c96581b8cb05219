#include "view/terminal_view.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A file's control bytes are drawn, never sent: a terminal would act on
// them (ESC ] 0 retitles it, ESC [ 2 J clears it, a CR goes back to the
// line's start). Only CR LF ends a line.
TEST(TerminalViewTest, ControlBytesBecomeTheirGlyphs) {
  Cp437ToUtf8 converter;
  struct Case {
    std::string bytes;
    std::string coloured;
  };
  const Case cases[] = {
      {"\x1b", "\u2190"},
      {"\x07", "\u2022"},
      {"\x7f", "\u2302"},
      {std::string(1, '\0'), " "},
      {"\x01\x1f", "\u263A\u25BC"},
      {"\t\x08\x1a", "\u25CB\u25D8\u2192"},  // tab, backspace, Ctrl-Z
      {"\x1b]0;pwned\x07", "\u2190]0;pwned\u2022"},
      {"\x1b[2J", "\u2190[2J"},
      {"A\rB\nC\r\n", "A\u266AB\u25D9C\r\n"},  // lone CR and LF
      {"\r\r\n\n", "\u266A\r\n\u25D9"},
      // A lone line end keeps the colour; CR LF resets it.
      {"@X1EA\nB\r\nC", "\x1b[93;44mA\u25D9B\x1b[0m\r\nC"},
      {"@X1E\r@X07\n", "\x1b[93;44m\u266A\x1b[37;40m\u25D9\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(TerminalText(c.bytes, Colours::kShown, converter), c.coloured);
  }
}

// Whatever a file holds, the output's only control characters are CR LF
// and the viewer's own SGR sequences, and every byte is one character of
// its own: none is lost, none is shown as another byte is.
TEST(TerminalViewTest, EveryByteIsOneCharacterAndNoneAControl) {
  Cp437ToUtf8 converter;
  std::vector<std::string> characters;
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const std::string bytes(1, static_cast<char>(byte));
    SCOPED_TRACE(testing::PrintToString(bytes));
    const std::string shown = TerminalText(bytes, Colours::kLeftOut, converter);
    ASSERT_FALSE(shown.empty());
    const auto lead = static_cast<unsigned char>(shown[0]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    EXPECT_EQ(shown.size(), length);  // one UTF-8 character
    EXPECT_GE(lead, 0x20U);
    EXPECT_NE(lead, 0x7FU);
    if (lead == 0xC2) {  // U+0080 to U+009F are the C1 controls
      EXPECT_GE(static_cast<unsigned char>(shown[1]), 0xA0U);
    }
    if (byte != 0x20) {  // the space is the blank NUL shows as
      EXPECT_EQ(std::count(characters.begin(), characters.end(), shown), 0);
    }
    characters.push_back(shown);
  }
  std::string all;
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    all += "@X1E";
    all += static_cast<char>(byte);
  }
  all += "\r\n";
  std::string expected;
  for (const std::string& character : characters) {
    expected += "\x1b[93;44m" + character;
  }
  EXPECT_EQ(TerminalText(all, Colours::kShown, converter),
            expected + "\x1b[0m\r\n");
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
