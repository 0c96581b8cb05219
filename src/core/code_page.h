// Code page 437, the character set of every text the run reads and writes,
// turned into UTF-8 for readers that need Unicode (the run's JSON report).
// The run itself never converts: this is for what leaves it as JSON.
#ifndef DIRHEAD_CORE_CODE_PAGE_H_
#define DIRHEAD_CORE_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace dirhead {

// The Unicode code point of a code-page-437 byte, by the code page's
// published chart for 0x80 to 0xFF (0xB3 is U+2502, the vertical box
// edge). Bytes 0x00 to 0x7F are ASCII and stay themselves, the control
// bytes 0x00 to 0x1F and 0x7F included: a JSON writer then shows those as
// \u escapes, so that a reader gets the very byte back, where the screen
// glyphs the PC font draws for them would read as text.
char32_t CodePointOf(unsigned char byte);

// `text`, code-page-437 bytes, as UTF-8: one to three bytes for each.
std::string Utf8FromCodePage437(std::string_view text);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_CODE_PAGE_H_
