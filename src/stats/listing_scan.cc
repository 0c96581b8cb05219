#include "stats/listing_scan.h"

#include <cmath>
#include <string>

#include "core/conversions.h"
#include "core/directory_paths.h"

namespace dirhead {

bool IsFileLine(std::string_view line) {
  return !line.empty() && line.front() != '%' && line.front() != ' ';
}

double SizeOf(std::string_view file_line, Site site) {
  constexpr auto kFrom = static_cast<std::size_t>(kSizeFieldStart - 1);
  const std::string_view field = file_line.size() > kFrom
                                     ? file_line.substr(kFrom, kSizeFieldWidth)
                                     : std::string_view();
  return NumericValue(field, site);
}

ListingTotals ScanListing(TextFiles& files, std::string_view listing_prefix,
                          std::string_view number_text) {
  TextReader listing = files.OpenForReading(
      ListingPath(listing_prefix, number_text, Site::kListingPath),
      Site::kListingOpen);
  ListingTotals totals;
  // One line at a time, mostly seen in the file's buffer itself: memory
  // does not grow with the listing.
  std::string spill;
  try {
    while (!listing.AtEnd(Site::kListingRead)) {
      const std::string_view line =
          listing.ReadLineInPlace(&spill, Site::kListingRead);
      if (!IsFileLine(line)) {
        continue;
      }
      totals.file_count += 1;
      try {
        totals.byte_total += SizeOf(line, Site::kListingSize);
      } catch (FatalError& error) {
        error.set_line(listing.lines_read(), listing.line_start());
        throw;
      }
      if (!std::isfinite(totals.byte_total)) {
        Fail(Message::kOverflow, Site::kListingSize);  // no one line's fault
      }
    }
  } catch (FatalError& error) {
    if (error.status().path.empty()) {
      error.set_path(listing.path());
    }
    throw;
  }
  listing.Close(Site::kListingClose);
  return totals;
}

double RoundToKilobytes(double byte_total) {
  return std::floor((byte_total + 500) / 1000);
}

}  // namespace dirhead
