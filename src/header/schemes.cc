/*
 * Builds the text of a seven-line banner in one of seven colour schemes from two constant tables:
 * the codes of each scheme, and a single skeleton that holds roles instead of codes.
 * HeaderTemplateLine walks the runs of one skeleton line, asks CodeFor for the code of each role,
 * writes it before the run's text and ends the line with the closing code. SelectColourScheme does
 * this for all seven lines of the scheme it finds by name, and writes them to the caller's
 * HeaderLines.
 */
#include "header/schemes.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace dirhead {
namespace {

// Kept apart from the scheme table because it is the same in all seven schemes.
constexpr std::string_view kClosingCode = "@X07";

// The five codes stand in the order of Role, since CodeFor uses the role's number as the index: in
// BLUE the label, role 3, gets "@X1B". Reordering Role or a row of codes without the other would
// recolour the banner with no compile error.
constexpr std::array<ColourScheme, 7> kSchemes = {{
    {{"BLUE", "Blue", "blue"}, {"@X19", "@X10", "@X1E", "@X1B", "@X1E"}},
    {{"GREEN", "Green", "green"}, {"@X2A", "@X20", "@X2F", "@X20", "@X2F"}},
    {{"CYAN", "Cyan", "cyan"}, {"@X3B", "@X30", "@X3A", "@X31", "@X3A"}},
    {{"RED", "Red", "red"}, {"@X4C", "@X40", "@X4B", "@X43", "@X4B"}},
    {{"MAGENTA", "Magenta", "magenta"},
     {"@X5D", "@X50", "@X5B", "@X53", "@X5B"}},
    {{"BROWN", "Brown", "brown"}, {"@X63", "@X60", "@X6B", "@X63", "@X6B"}},
    {{"SILVER", "Silver", "silver"}, {"@X7F", "@X70", "@X71", "@X70", "@X7E"}},
}};

// Code page 437 box pieces, one byte each.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr char kBlank = ' ';

// A stretch of one byte: the unit the run texts are written in.
struct Repeat {
  char byte;
  // Defaults to one, so that a single box piece can be written as {kVertical} with no number.
  int count = 1;
};

// Joins the stretches in order. Since a box piece is one byte, the byte count is also the width on
// screen: {{kBlank}, {kTopLeft}, {kHorizontal, 11}} gives 1 + 1 + 11 = 13 columns.
std::string Bytes(std::initializer_list<Repeat> pieces) {
  std::string text;
  for (const Repeat& piece : pieces) {
    // A count of 0 adds nothing. A negative one must not get here: turned into std::size_t it
    // becomes a huge length, and append throws.
    text.append(static_cast<std::size_t>(piece.count), piece.byte);
  }
  return text;
}

// Holds the role and not a code; the code is looked up when a line is put together.
struct Run {
  Role role;
  std::string text;
};

using SkeletonLine = std::vector<Run>;

// The banner shared by every scheme: three panels side by side, the left
// and right ones three nested boxes, the middle one a title box, the
// directory line and a statistics box. Each run is its role's code followed
// by its text; every line ends with the closing code.
const std::array<SkeletonLine, kHeaderLineCount>& Skeleton() {
  using enum Role;
  // One banner line to a block, its runs in order.
  // clang-format off
  static const std::array<SkeletonLine, kHeaderLineCount> kSkeleton = {{
      {
          {kLightFrame, Bytes({{kBlank}, {kTopLeft}, {kHorizontal, 11}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}})},
          {kLightFrame, Bytes({{kTopLeft}, {kHorizontal, 47}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}})},
          {kLightFrame, Bytes({{kTopLeft}, {kHorizontal, 11}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}})},
      },
      {
          {kLightFrame, Bytes({{kBlank}, {kVertical}, {kBlank}, {kTopLeft},
                               {kHorizontal, 7}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}, {kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}})},
          {kTitle, Bytes({{kBlank, 46}})},
          {kDarkFrame, Bytes({{kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}, {kTopLeft},
                               {kHorizontal, 7}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}, {kVertical}, {kBlank}})},
      },
      {
          {kLightFrame, Bytes({{kBlank}, {kVertical}, {kBlank}, {kVertical},
                               {kBlank}, {kTopLeft}, {kHorizontal, 3}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}, {kVertical}, {kBlank},
                              {kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kBottomLeft}})},
          {kDarkFrame,
           Bytes({{kHorizontal, 47}, {kBottomRight}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}, {kVertical}, {kBlank},
                               {kTopLeft}, {kHorizontal, 3}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}, {kVertical}, {kBlank},
                              {kVertical}, {kBlank}})},
      },
      {
          {kLightFrame, Bytes({{kBlank}, {kVertical}, {kBlank}, {kVertical},
                               {kBlank}, {kVertical}, {kBlank, 3}})},
          {kDarkFrame, Bytes({{kVertical}, {kBlank}, {kVertical}, {kBlank},
                              {kVertical}, {kBlank, 3}})},
          {kLabel, "Directory"},
          {kValue, Bytes({{kBlank, 39}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}, {kVertical}, {kBlank},
                               {kVertical}, {kBlank, 3}})},
          {kDarkFrame, Bytes({{kVertical}, {kBlank}, {kVertical}, {kBlank},
                              {kVertical}, {kBlank}})},
      },
      {
          {kLightFrame, Bytes({{kBlank}, {kVertical}, {kBlank}, {kVertical},
                               {kBlank}, {kBottomLeft}})},
          {kDarkFrame, Bytes({{kHorizontal, 3}, {kBottomRight}, {kBlank},
                              {kVertical}, {kBlank}, {kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kTopLeft}, {kHorizontal, 47}})},
          {kDarkFrame, Bytes({{kTopRight}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}, {kVertical}, {kBlank},
                               {kBottomLeft}})},
          {kDarkFrame, Bytes({{kHorizontal, 3}, {kBottomRight}, {kBlank},
                              {kVertical}, {kBlank}, {kVertical}, {kBlank}})},
      },
      {
          {kLightFrame,
           Bytes({{kBlank}, {kVertical}, {kBlank}, {kBottomLeft}})},
          {kDarkFrame, Bytes({{kHorizontal, 7}, {kBottomRight}, {kBlank},
                              {kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}})},
          {kLabel, "Files"},
          {kValue, Bytes({{kBlank, 6}})},
          {kLabel, "K-Bytes"},
          {kValue, Bytes({{kBlank, 9}})},
          {kLabel, "Updated"},
          {kValue, Bytes({{kBlank, 12}})},
          {kDarkFrame, Bytes({{kVertical}, {kBlank}})},
          {kLightFrame, Bytes({{kVertical}, {kBlank}, {kBottomLeft}})},
          {kDarkFrame, Bytes({{kHorizontal, 7}, {kBottomRight}, {kBlank},
                              {kVertical}, {kBlank}})},
      },
      {
          {kLightFrame, Bytes({{kBlank}, {kBottomLeft}})},
          {kDarkFrame,
           Bytes({{kHorizontal, 11}, {kBottomRight}, {kBlank}})},
          {kLightFrame, Bytes({{kBottomLeft}})},
          {kDarkFrame,
           Bytes({{kHorizontal, 47}, {kBottomRight}, {kBlank}})},
          {kLightFrame, Bytes({{kBottomLeft}})},
          {kDarkFrame,
           Bytes({{kHorizontal, 11}, {kBottomRight}, {kBlank}})},
      },
  }};
  // clang-format on
  return kSkeleton;
}

}  // namespace

// The span points into the static table, so it and references taken from it stay valid for the
// whole run of the program.
std::span<const ColourScheme> ColourSchemes() { return kSchemes; }

std::string_view CodeFor(const ColourScheme& scheme, Role role) {
  // kClosing is number 5, one past the end of the five codes, so it has to be answered before the
  // table is indexed.
  if (role == Role::kClosing) {
    return kClosingCode;
  }
  return scheme.codes[static_cast<std::size_t>(role)];
}

std::string HeaderTemplateLine(const ColourScheme& scheme, int line) {
  std::string text;
  for (const Run& run : Skeleton().at(static_cast<std::size_t>(line - 1))) {
    text += CodeFor(scheme, run.role);
    text += run.text;
  }
  text += kClosingCode;
  return text;
}

void SelectColourScheme(std::string_view scheme_name,
                        HeaderLines* header_lines) {
  // Every scheme is tested, as the names are all different at most one
  // matches; there is no default.
  for (const ColourScheme& scheme : kSchemes) {
    // Exact bytes: no case folding, no trimming.
    if (std::find(scheme.names.begin(), scheme.names.end(), scheme_name) !=
        scheme.names.end()) {
      // All seven lines are replaced, so no text the caller had in them is left after a match.
      for (int line = 1; line <= kHeaderLineCount; ++line) {
        (*header_lines)[static_cast<std::size_t>(line - 1)] =
            HeaderTemplateLine(scheme, line);
      }
    }
  }
}

}  // namespace dirhead
