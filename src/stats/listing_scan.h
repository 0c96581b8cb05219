// One directory's listing file: every line that is not empty and does not
// begin with "%" or a blank stands for a file, with its size in the size
// field, characters kSizeFieldStart to kSizeFieldStart + kSizeFieldWidth - 1.
#ifndef DIRHEAD_STATS_LISTING_SCAN_H_
#define DIRHEAD_STATS_LISTING_SCAN_H_

#include <atomic>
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

// What one listing adds up to.
struct ListingTotals {
  double file_count = 0;
  double byte_total = 0;
  // File lines whose size field holds no digit at all (counted as 0, which
  // a dry run warns of), and the number of the first.
  long unnumbered_lines = 0;
  long first_unnumbered_line = 0;
};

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
