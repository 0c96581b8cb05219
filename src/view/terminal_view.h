// Shows text that carries "@X" attribute codes the way the displaying host
// does: each code becomes the colour change it stands for, every other
// byte is code page 437.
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

  // Appends the UTF-8 form of `bytes` to `*out`.
  void Append(std::string_view bytes, std::string* out);

 private:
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
// are reset at every line end and at the end, a malformed code stays the
// text it is, and every other byte is converted from code page 437 to
// UTF-8.
std::string TerminalText(std::string_view bytes, Colours colours,
                         Cp437ToUtf8& converter);

}  // namespace dirhead

#endif  // DIRHEAD_VIEW_TERMINAL_VIEW_H_
