#include "stats/listing_scan.h"

#include <cmath>

#include "core/conversions.h"
#include "core/directory_paths.h"

namespace dirhead {
namespace {

constexpr int kSizeFieldStart = 15;
constexpr int kSizeFieldWidth = 7;

}  // namespace

bool IsFileLine(std::string_view line) {
  return !line.empty() && line.front() != '%' && line.front() != ' ';
}

double SizeOf(std::string_view file_line, Site site) {
  return NumericValue(
      Substring(file_line, kSizeFieldStart, kSizeFieldWidth, site), site);
}

void ScanListing(TextFiles& files, std::string_view listing_prefix,
                 std::string_view number_text, double* file_count,
                 double* byte_total) {
  files.OpenForReading(
      1, ListingPath(listing_prefix, number_text, Site::kListingPath),
      Site::kListingOpen);
  // One line at a time, mostly seen in the file's buffer itself: memory
  // does not grow with the listing.
  std::string spill;
  while (!files.AtEnd(1, Site::kListingRead)) {
    const std::string_view line =
        files.ReadLineInPlace(1, &spill, Site::kListingRead);
    if (!IsFileLine(line)) {
      continue;
    }
    *file_count += 1;
    *byte_total += SizeOf(line, Site::kListingSize);
    if (!std::isfinite(*byte_total)) {
      Fail(Message::kOverflow, Site::kListingSize);
    }
  }
  files.Close(1, Site::kListingClose);
}

double RoundToKilobytes(double byte_total) {
  return std::floor((byte_total + 500) / 1000);
}

}  // namespace dirhead
