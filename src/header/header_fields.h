// Where a header shows its fields: the line and the stored columns (the
// four bytes of every attribute code counted) of each, the same in every
// colour scheme. The writer lays the fields there; the reader finds them
// there again.
#ifndef DIRHEAD_HEADER_HEADER_FIELDS_H_
#define DIRHEAD_HEADER_HEADER_FIELDS_H_

namespace dirhead {

struct FieldPlace {
  int line;   // 1 to 7
  int start;  // the first stored column, counted from 1
  int width;
};

inline constexpr FieldPlace kTitle1Field = {2, 34, 20};
// Title 2 begins in title 1's last column.
inline constexpr FieldPlace kTitle2Field = {2, 53, 26};
inline constexpr FieldPlace kNumberField = {4, 45, 3};
inline constexpr FieldPlace kDescriptionField = {4, 49, 32};
inline constexpr FieldPlace kFileCountField = {6, 43, 4};
inline constexpr FieldPlace kKilobytesField = {6, 65, 6};
inline constexpr FieldPlace kDateField = {6, 89, 10};

}  // namespace dirhead

#endif  // DIRHEAD_HEADER_HEADER_FIELDS_H_
