// A file's bytes read the way the host that shows header files reads them:
// a line ends at CR LF and nowhere else, "@X" and two hexadecimal digits is
// an attribute code, and every other byte is one code-page-437 character
// on the screen, a control byte as much as a letter.
#ifndef DIRHEAD_VIEW_HEADER_TEXT_H_
#define DIRHEAD_VIEW_HEADER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dirhead {

// The screen width a header's lines are made for.
constexpr std::size_t kScreenColumns = 80;

// The PC text attribute of the code that begins at `at` in `bytes` (high
// half background, low half foreground; upper- or lower-case digits), or
// -1 when no code begins there.
int AttributeCodeAt(std::string_view bytes, std::size_t at);

// Walks `bytes` from the start: `on_code(attribute)` for each attribute
// code, `on_line_end()` for each CR LF, and `on_character(byte)` for every
// other byte, a lone CR or LF included.
template <typename OnCode, typename OnLineEnd, typename OnCharacter>
void ReadAsHost(std::string_view bytes, OnCode on_code, OnLineEnd on_line_end,
                OnCharacter on_character) {
  for (std::size_t at = 0; at < bytes.size();) {
    const int attribute = AttributeCodeAt(bytes, at);
    if (attribute >= 0) {
      on_code(static_cast<unsigned>(attribute));
      at += 4;
    } else if (bytes[at] == '\r' && at + 1 < bytes.size() &&
               bytes[at + 1] == '\n') {
      on_line_end();
      at += 2;
    } else {
      on_character(static_cast<unsigned char>(bytes[at]));
      ++at;
    }
  }
}

// Why `bytes` cannot be a header file, as the end of a message that
// follows the file's name ("not a header file: it holds NUL bytes"), or
// empty when it can: something in it, no NUL byte, at least one CR LF,
// and no line wider than the screen once its codes are taken out.
std::string NotAHeader(std::string_view bytes);

}  // namespace dirhead

#endif  // DIRHEAD_VIEW_HEADER_TEXT_H_
