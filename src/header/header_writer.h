// One directory's header: its fields laid into header lines 2, 4 and 6,
// the bytes of its file, and its progress line on the console.
#ifndef DIRHEAD_HEADER_HEADER_WRITER_H_
#define DIRHEAD_HEADER_HEADER_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/console_text.h"
#include "header/header_fields.h"
#include "header/schemes.h"
#include "platform/platform.h"

namespace dirhead {

inline constexpr std::string_view kProgressText = "Creating & Updating  ";

// How many characters each field of a header shows; a longer text is cut.
// Title 2 begins in title 1's last column, so that title 1 shows one less
// where title 2 is not empty.
constexpr std::size_t WidthOf(const FieldPlace& field) {
  return static_cast<std::size_t>(field.width);
}
inline constexpr std::size_t kTitle1Width = WidthOf(kTitle1Field);
inline constexpr std::size_t kTitle2Width = WidthOf(kTitle2Field);
inline constexpr std::size_t kNumberWidth = WidthOf(kNumberField);
inline constexpr std::size_t kDescriptionWidth = WidthOf(kDescriptionField);
inline constexpr std::size_t kFileCountWidth = WidthOf(kFileCountField);
inline constexpr std::size_t kKilobytesWidth = WidthOf(kKilobytesField);

// Copies the first bytes of `source` over `*target` from column `start`
// (1-based), at most `width` of them and never past the target's end: the
// target's length never changes. Fails with "Illegal function call" for a
// start below 1 or past the end (so always for an empty target) or a
// negative width.
void Overlay(std::string* target, int start, int width, std::string_view source,
             Site site);

// Today as month-day-year, ten characters: "03-05-1996".
std::string DateText(Clock& clock);

// What one directory's header shows.
struct HeaderFields {
  std::string_view title_text_1;
  std::string_view title_text_2;
  std::string_view number_text;
  std::string_view description;
  std::string_view count_text;
  std::string_view kilobyte_text;
};

// Lays the fields and today's date into `*header_lines`, which keep what
// earlier directories left wherever a field is not cleared first. Fails
// with "Illegal function call" when the lines are empty (no scheme).
void ComposeHeader(HeaderLines* header_lines, const HeaderFields& fields,
                   Clock& clock);

// The header file's bytes: the seven lines, CR LF after each.
std::string HeaderBytes(const HeaderLines& header_lines);

// Shows "Creating & Updating  " and the header file's path on a line, in
// one write. Fails with "Device I/O error" at the progress line's site.
void ShowProgress(ConsoleText& console, std::string_view header_path);

}  // namespace dirhead

#endif  // DIRHEAD_HEADER_HEADER_WRITER_H_
