// One directory's listing file: every line that is not empty and does not
// begin with "%" or a blank stands for a file, with its size in the size
// field, characters kSizeFieldStart to kSizeFieldStart + kSizeFieldWidth - 1.
#ifndef DIRHEAD_STATS_LISTING_SCAN_H_
#define DIRHEAD_STATS_LISTING_SCAN_H_

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_files.h"

namespace dirhead {

// Where a file line's size stands: the first character (counted from 1)
// and the field's width.
inline constexpr int kSizeFieldStart = 15;
inline constexpr int kSizeFieldWidth = 7;

// True for a line that stands for a file. Nothing is trimmed first: a line
// beginning with a tab is a file line, one beginning with a blank is not.
bool IsFileLine(std::string_view line);

// The number in a file line's size field (0 for a line too short to reach
// it). Fails as NumericValue does.
double SizeOf(std::string_view file_line, Site site);

// What a listing's first bytes say it is.
enum class TextMark {
  kNone,
  kUtf8ByteOrderMark,  // EF BB BF
  kUtf16,              // FF FE or FE FF
};

// What one listing adds up to, and what in it a run takes silently though
// a caller would see it in the header (a run warns of it).
struct ListingTotals {
  double file_count = 0;
  double byte_total = 0;
  long lines = 0;  // every line read

  // File lines whose size field holds no digit at all (counted as 0), the
  // number of the first and its text.
  long unnumbered_lines = 0;
  long first_unnumbered_line = 0;
  std::string first_unnumbered_text{};

  // LF bytes that ended no line (a bare LF stays in its line), and the
  // line that holds the first.
  long bare_line_feeds = 0;
  long first_bare_line_feed_line = 0;

  // A byte-order mark before line 1, and what line 1 would have added
  // without it, less what it added: the file count and the bytes.
  TextMark mark = TextMark::kNone;
  double unmarked_file_change = 0;
  double unmarked_byte_change = 0;

  // Size fields written with a thousands separator ("1,234", "12.345"),
  // which the count reads only up to it: how many, the first one's line
  // and field as they stand, and what they all counted and meant.
  long separated_sizes = 0;
  long first_separated_line = 0;
  std::string first_separated_field{};
  double separated_counted_bytes = 0;
  double separated_meant_bytes = 0;
};

// The size a size field means when it is written with thousands separators
// ("  1,234", "12.345", "1,234,5"): the digits with the separators left
// out; nothing for a field without one (a point before one, two or four
// digits is a fraction: "12.5").
std::optional<double> SeparatedSize(std::string_view size_field);

// Reads the listing file `listing_path` of one directory and counts its
// file lines and their sizes. Fails with the file layer's messages ("File
// not found" for a missing listing), "Overflow" and "Type mismatch" for a
// size field, and "Overflow" when the total leaves the range of a double;
// a size field's failure names the listing and its line. With `stop`,
// throws ReadStopped within one read block of its being set.
ListingTotals ScanListing(TextFiles& files, const std::string& listing_path,
                          const std::atomic<bool>* stop = nullptr);

// Thousands of bytes, a half thousand going up: floor((total + 500) / 1000).
double RoundToKilobytes(double byte_total);

}  // namespace dirhead

#endif  // DIRHEAD_STATS_LISTING_SCAN_H_
