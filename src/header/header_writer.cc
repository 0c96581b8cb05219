/*
 * Turns one directory's texts into a header by overwriting columns of template lines that the
 * caller keeps from one directory to the next. Field writes go through Put to Overlay, which
 * leaves line lengths alone, so the stored columns hold for the next header too. ComposeHeader
 * must run before HeaderBytes, which merely joins the lines as they stand.
 */
#include "header/header_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace dirhead {
namespace {

// Stored columns (attribute codes counted) and widths of the fields.
struct Field {
  int line;
  int start;
  int width;
};
constexpr int Width(std::size_t width) { return static_cast<int>(width); }
constexpr Field kTitle1 = {2, 34, Width(kTitle1Width)};
constexpr Field kTitle2 = {2, 53, Width(kTitle2Width)};
constexpr Field kNumber = {4, 45, Width(kNumberWidth)};
constexpr Field kDescription = {4, 49, Width(kDescriptionWidth)};
constexpr Field kFileCount = {6, 43, Width(kFileCountWidth)};
constexpr Field kKilobytes = {6, 65, Width(kKilobytesWidth)};
constexpr Field kDate = {6, 89, 10};

void Put(HeaderLines* header_lines, const Field& field,
         std::string_view source) {
  Overlay(&(*header_lines)[static_cast<std::size_t>(field.line - 1)],
          field.start, field.width, source, Site::kHeaderOverlay);
}

// Needed before a text that may be shorter than the last one: Put stops at the end of its source
// and leaves the rest of the field as it was.
void Clear(HeaderLines* header_lines, const Field& field) {
  Put(header_lines, field,
      std::string(static_cast<std::size_t>(field.width), ' '));
}

}  // namespace

void Overlay(std::string* target, int start, int width, std::string_view source,
             Site site) {
  // These checks come before the subtraction below: with start from 1 to the target's size, at
  // least one byte remains and the unsigned difference cannot wrap.
  if (start < 1 || width < 0 || start > static_cast<int>(target->size())) {
    Fail(Message::kIllegalFunctionCall, site);
  }
  // The smallest of three limits. For "abcdef", start 5, width 9 and "XYZW" they are 9, 2 and 4,
  // so two bytes are copied.
  const auto count = std::min({static_cast<std::size_t>(width),
                               target->size() - (start - 1), source.size()});
  std::copy_n(source.begin(), count,
              target->begin() + static_cast<std::ptrdiff_t>(start - 1));
}

std::string DateText(Clock& clock) {
  const std::chrono::year_month_day today = clock.Today();
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%02u-%02u-%04d",
                static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()),
                static_cast<int>(today.year()));
  // Two digits, two digits and four digits with two dashes make ten characters for a four-digit
  // year; the closing NUL is left out.
  return {text.data(), 10};
}

void ComposeHeader(HeaderLines* header_lines, const HeaderFields& fields,
                   Clock& clock) {
  // Titles and the number are not cleared: the titles are the same for
  // every directory, and each number is at least as long as the one before.
  Put(header_lines, kTitle1, fields.title_text_1);
  // Must follow title 1: both cover column 53, and the later write wins there. An empty title 2
  // copies nothing and leaves title 1's last character.
  Put(header_lines, kTitle2, fields.title_text_2);
  Clear(header_lines, kDescription);
  Put(header_lines, kNumber, fields.number_text);
  Put(header_lines, kDescription, fields.description);
  Clear(header_lines, kFileCount);
  Put(header_lines, kFileCount, fields.count_text);
  Clear(header_lines, kKilobytes);
  Put(header_lines, kKilobytes, fields.kilobyte_text);
  Clear(header_lines, kDate);
  // The clock is asked here, after the other fields are laid, once per header.
  Put(header_lines, kDate, DateText(clock));
}

std::string HeaderBytes(const HeaderLines& header_lines) {
  std::string bytes;
  for (const std::string& line : header_lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

void ShowProgress(ConsoleText& console, std::string_view header_path) {
  console.WriteLine({kProgressText, header_path}, Site::kHeaderProgress);
}

}  // namespace dirhead
