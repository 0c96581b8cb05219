// Renders text with "@X" attribute codes into a PNG picture, 80 columns of
// the code page 437 font, through libansilove: the screen the displaying
// host shows, laid out here and drawn cell by cell.
#ifndef DIRHEAD_VIEW_PNG_VIEW_H_
#define DIRHEAD_VIEW_PNG_VIEW_H_

#include <string>
#include <string_view>

namespace dirhead {

// The screen cells of a file's bytes, as rows of 80 cells of two bytes
// each: the character, then its PC text attribute (light grey on black
// until the first code). Each line (ended by CR LF, or by the end of the
// file) starts a new row and fills as many rows as it needs; an empty line
// is a blank row. Attribute codes set the attribute of the cells after
// them, and every other byte, a control byte or a lone CR or LF as well,
// is the cell of its code-page-437 glyph.
std::string PictureCells(std::string_view bytes);

// Draws `cells` (rows from PictureCells, one file's after another's) as
// one picture into `png_path`. On failure returns false and says why in
// `*error`.
bool RenderPng(const std::string& cells, const std::string& png_path,
               std::string* error);

}  // namespace dirhead

#endif  // DIRHEAD_VIEW_PNG_VIEW_H_
