#include "header/header_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "header/header_fields.h"

namespace dirhead {
namespace {

void Put(HeaderLines* header_lines, const FieldPlace& field,
         std::string_view source) {
  Overlay(&(*header_lines)[static_cast<std::size_t>(field.line - 1)],
          field.start, field.width, source, Site::kHeaderOverlay);
}

void Clear(HeaderLines* header_lines, const FieldPlace& field) {
  Put(header_lines, field,
      std::string(static_cast<std::size_t>(field.width), ' '));
}

}  // namespace

void Overlay(std::string* target, int start, int width, std::string_view source,
             Site site) {
  if (start < 1 || width < 0 || start > static_cast<int>(target->size())) {
    Fail(Message::kIllegalFunctionCall, site);
  }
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
  return {text.data(), 10};
}

void ComposeHeader(HeaderLines* header_lines, const HeaderFields& fields,
                   Clock& clock) {
  // Titles and the number are not cleared: the titles are the same for
  // every directory, and each number is at least as long as the one before.
  Put(header_lines, kTitle1Field, fields.title_text_1);
  Put(header_lines, kTitle2Field, fields.title_text_2);
  Clear(header_lines, kDescriptionField);
  Put(header_lines, kNumberField, fields.number_text);
  Put(header_lines, kDescriptionField, fields.description);
  Clear(header_lines, kFileCountField);
  Put(header_lines, kFileCountField, fields.count_text);
  Clear(header_lines, kKilobytesField);
  Put(header_lines, kKilobytesField, fields.kilobyte_text);
  Clear(header_lines, kDateField);
  Put(header_lines, kDateField, DateText(clock));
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
