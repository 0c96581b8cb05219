// A header file read back through its colour scheme's template: what it
// shows in its fields, found at their stored columns, once every other byte
// is seen to be the template's.
#ifndef DIRHEAD_HEADER_HEADER_READER_H_
#define DIRHEAD_HEADER_HEADER_READER_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "header/header_fields.h"
#include "header/schemes.h"

namespace dirhead {

// The areas a header's fields fill, in the order of the header's lines.
// The two titles share a column, so they are read as one.
enum class HeaderField {
  kTitles,       // line 2, stored columns 34 to 78
  kNumber,       // line 4, 45 to 47
  kDescription,  // line 4, 49 to 80
  kFileCount,    // line 6, 43 to 46
  kKilobytes,    // line 6, 65 to 70
  kDate,         // line 6, 89 to 98
};
inline constexpr std::array<HeaderField, 6> kHeaderFields = {
    HeaderField::kTitles,    HeaderField::kNumber,    HeaderField::kDescription,
    HeaderField::kFileCount, HeaderField::kKilobytes, HeaderField::kDate};

// Where `field` lies in a header.
FieldPlace PlaceOf(HeaderField field);

// What a header shows in each field, as wide as the field, the blanks that
// pad it included.
struct ShownFields {
  std::array<std::string, kHeaderFields.size()> texts;

  const std::string& operator[](HeaderField field) const {
    return texts[static_cast<std::size_t>(field)];
  }
  bool operator==(const ShownFields&) const = default;
};

// Reads `bytes`, a header file's, through `header_template`, the seven
// lines of the colour scheme's template: nothing when they are no header
// made from it (another length or other line ends, another scheme's codes,
// any byte outside the fields that is not the template's, or no template
// at all).
std::optional<ShownFields> ReadHeader(std::string_view bytes,
                                      const HeaderLines& header_template);

}  // namespace dirhead

#endif  // DIRHEAD_HEADER_HEADER_READER_H_
