/*
 * Compares a file's bytes with those its template would give, and cuts out what lies in the
 * fields. ReadHeader takes the places from PlaceOf, copies the texts and marks their bytes; a last
 * pass compares the unmarked bytes, so the texts are handed out only once the rest is known to
 * match.
 */
#include "header/header_reader.h"

#include <algorithm>
#include <vector>

#include "header/header_writer.h"

namespace dirhead {

FieldPlace PlaceOf(HeaderField field) {
  switch (field) {
    // Both titles as one area: 53 + 26 - 34 gives 45 columns, 34 to 78.
    case HeaderField::kTitles:
      return {kTitle1Field.line, kTitle1Field.start,
              kTitle2Field.start + kTitle2Field.width - kTitle1Field.start};
    case HeaderField::kNumber:
      return kNumberField;
    case HeaderField::kDescription:
      return kDescriptionField;
    case HeaderField::kFileCount:
      return kFileCountField;
    case HeaderField::kKilobytes:
      return kKilobytesField;
    case HeaderField::kDate:
      return kDateField;
  }
  return kDateField;
}

std::optional<ShownFields> ReadHeader(std::string_view bytes,
                                      const HeaderLines& header_template) {
  const std::string expected = HeaderBytes(header_template);
  // Equal lengths let the final loop index both strings with one position.
  if (bytes.size() != expected.size()) {
    return std::nullopt;
  }
  // Where each line begins in the file: every line ends with CR LF.
  std::array<std::size_t, kHeaderLineCount> line_offsets{};
  for (std::size_t line = 1; line < line_offsets.size(); ++line) {
    line_offsets[line] =
        line_offsets[line - 1] + header_template[line - 1].size() + 2;
  }
  // One mark per byte of the file; a marked byte may differ from the template.
  std::vector<bool> in_field(bytes.size(), false);
  ShownFields shown;
  for (const HeaderField field : kHeaderFields) {
    const FieldPlace place = PlaceOf(field);
    const auto line = static_cast<std::size_t>(place.line - 1);
    const auto start = static_cast<std::size_t>(place.start - 1);
    const auto width = static_cast<std::size_t>(place.width);
    // Without a scheme's template there is no field to find.
    if (header_template[line].size() < start + width) {
      return std::nullopt;
    }
    const std::size_t offset = line_offsets[line] + start;
    shown.texts[static_cast<std::size_t>(field)] =
        std::string(bytes.substr(offset, width));
    std::fill_n(in_field.begin() + static_cast<std::ptrdiff_t>(offset), width,
                true);
  }
  // The template's own bytes in the fields are skipped, whatever they hold.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!in_field[at] && bytes[at] != expected[at]) {
      return std::nullopt;
    }
  }
  return shown;
}

}  // namespace dirhead
