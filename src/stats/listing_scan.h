// One directory's listing file: every line that is not empty and does not
// begin with "%" or a blank stands for a file, with its size in characters
// 15 to 21.
#ifndef DIRHEAD_STATS_LISTING_SCAN_H_
#define DIRHEAD_STATS_LISTING_SCAN_H_

#include <string>
#include <string_view>

#include "core/text_files.h"

namespace dirhead {

// True for a line that stands for a file. Nothing is trimmed first: a line
// beginning with a tab is a file line, one beginning with a blank is not.
bool IsFileLine(std::string_view line);

// The number in a file line's size field (0 for a line of 14 characters or
// fewer). Fails as Numeric value does.
double SizeOf(std::string_view file_line, Site site);

// Reads the listing file of one directory as file 1 and adds 1 to
// `*file_count` and the size to `*byte_total` for every file line. Fails
// with the file layer's messages ("File not found" for a missing listing),
// "Overflow" and "Type mismatch" for a size field, and "Overflow" when the
// total leaves the range of a double.
void ScanListing(TextFiles& files, std::string_view listing_prefix,
                 std::string_view number_text, double* file_count,
                 double* byte_total);

// Thousands of bytes, a half thousand going up: floor((total + 500) / 1000).
double RoundToKilobytes(double byte_total);

}  // namespace dirhead

#endif  // DIRHEAD_STATS_LISTING_SCAN_H_
