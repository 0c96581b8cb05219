// Shows text that carries "@X" attribute codes the way the displaying host
// does: each code becomes the colour change it stands for, a CR LF ends a
// line, and every other byte is the code-page-437 character shown for it.
#ifndef DIRHEAD_VIEW_TERMINAL_VIEW_H_
#define DIRHEAD_VIEW_TERMINAL_VIEW_H_

#include <iconv.h>

#include <string>
#include <string_view>

namespace dirhead {

// Code page 437 to UTF-8 through the C library's converter.
class Cp437ToUtf8 {
 public:
  // Throws std::runtime_error when the C library has no such converter.
  Cp437ToUtf8();
  ~Cp437ToUtf8();
  Cp437ToUtf8(const Cp437ToUtf8&) = delete;
  Cp437ToUtf8& operator=(const Cp437ToUtf8&) = delete;

  // Appends to `*out` the UTF-8 form of the characters the PC screen shows
  // for `bytes`, every byte one character: a control byte (0x00 to 0x1F,
  // 0x7F) is its glyph (0x1B the left arrow, 0x07 the bullet, 0x00 a
  // blank), so nothing appended is a control character.
  void Append(std::string_view bytes, std::string* out);

 private:
  // `bytes`, none of them a control byte, through the C library.
  void Convert(std::string_view bytes, std::string* out);

  iconv_t converter_;
};

// The ANSI SGR sequence for the PC text attribute `attribute` (high half
// background, low half foreground); bright colours use the 90-97 and
// 100-107 ranges.
std::string SgrFor(unsigned attribute);

enum class Colours { kShown, kLeftOut };

// Whether colours go to the output: `when` is "always", "never" or "auto"
// (colours only to a terminal, and not when NO_COLOR is set and not empty).
// `no_color` is the value of NO_COLOR, or null when it is not set.
Colours ColoursFor(std::string_view when, bool output_is_terminal,
                   const char* no_color);

// The terminal bytes for a file's bytes: "@X" and two hexadecimal digits
// become colour changes (or nothing when colours are left out), the colours
// are reset at every line end (CR LF) and at the end, a malformed code stays
// the text it is, and every other byte, a lone CR or LF as well, is its
// code-page-437 character in UTF-8 (Cp437ToUtf8::Append). The only control
// characters in the result are CR LF and the colours' SGR sequences.
std::string TerminalText(std::string_view bytes, Colours colours,
                         Cp437ToUtf8& converter);

}  // namespace dirhead

#endif  // DIRHEAD_VIEW_TERMINAL_VIEW_H_
