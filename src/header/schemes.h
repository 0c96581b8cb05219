// The seven colour schemes and the one seven-line banner skeleton they
// colour. A header template is the skeleton with a scheme's attribute codes
// ("@X" and two hexadecimal digits) in its role slots.
#ifndef DIRHEAD_HEADER_SCHEMES_H_
#define DIRHEAD_HEADER_SCHEMES_H_

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace dirhead {

inline constexpr int kHeaderLineCount = 7;

// The header being composed: lines 1 to 7 at indexes 0 to 6.
using HeaderLines = std::array<std::string, kHeaderLineCount>;

enum class Role {
  kLightFrame,  // top and left sides of every box
  kDarkFrame,   // right and bottom sides of every box
  kTitle,       // the title area
  kLabel,       // "Directory", "Files", "K-Bytes", "Updated"
  kValue,       // the value area after each label
  kClosing,     // "@X07", the end of every line
};

struct ColourScheme {
  std::array<std::string_view, 3> names;  // upper, capitalised, lower case
  std::array<std::string_view, 5> codes;  // by Role, light frame to value
};

// The schemes in the order the selection tests them: blue, green, cyan,
// red, magenta, brown, silver.
std::span<const ColourScheme> ColourSchemes();

// The attribute code that `scheme` gives `role`.
std::string_view CodeFor(const ColourScheme& scheme, Role role);

// Line `line` (1 to 7) of the scheme's header template.
std::string HeaderTemplateLine(const ColourScheme& scheme, int line);

// Loads the template of the scheme one of whose names equals `scheme_name`
// exactly into `*header_lines`; leaves them as they are when none does.
// Reports nothing.
void SelectColourScheme(std::string_view scheme_name,
                        HeaderLines* header_lines);

}  // namespace dirhead

#endif  // DIRHEAD_HEADER_SCHEMES_H_
