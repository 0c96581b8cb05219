#include "stats/listing_scan.h"

#include <cmath>
#include <string>

#include "core/conversions.h"

namespace dirhead {

bool IsFileLine(std::string_view line) {
  return !line.empty() && line.front() != '%' && line.front() != ' ';
}

namespace {

std::string_view SizeFieldOf(std::string_view file_line) {
  constexpr auto kFrom = static_cast<std::size_t>(kSizeFieldStart - 1);
  return file_line.size() > kFrom ? file_line.substr(kFrom, kSizeFieldWidth)
                                  : std::string_view();
}

}  // namespace

double SizeOf(std::string_view file_line, Site site) {
  return NumericValue(SizeFieldOf(file_line), site);
}

ListingTotals ScanListing(TextFiles& files, const std::string& listing_path,
                          const std::atomic<bool>* stop) {
  TextReader listing = files.OpenForReading(listing_path, Site::kListingOpen);
  listing.StopWhen(stop);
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
      double size = 0;
      try {
        size = SizeOf(line, Site::kListingSize);
      } catch (FatalError& error) {
        error.set_line(listing.lines_read(), listing.line_start());
        throw;
      }
      totals.byte_total += size;
      if (size == 0 && SizeFieldOf(line).find_first_of("0123456789") ==
                           std::string_view::npos) {
        if (totals.unnumbered_lines++ == 0) {
          totals.first_unnumbered_line = listing.lines_read();
        }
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
