// Renders text with "@X" attribute codes into a PNG picture, 80 columns of
// the code page 437 font, through libansilove.
#ifndef DIRHEAD_VIEW_PNG_VIEW_H_
#define DIRHEAD_VIEW_PNG_VIEW_H_

#include <string>

namespace dirhead {

// Writes `bytes` as one picture to `png_path`. On failure returns false and
// says why in `*error`.
bool RenderPng(const std::string& bytes, const std::string& png_path,
               std::string* error);

}  // namespace dirhead

#endif  // DIRHEAD_VIEW_PNG_VIEW_H_
