#include "stats/listing_scan.h"

#include <cmath>
#include <string>
#include <utility>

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

std::optional<double> SeparatedSize(std::string_view size_field) {
  auto is_digit = [](char byte) { return byte >= '0' && byte <= '9'; };
  std::size_t at = size_field.find_first_not_of(' ');
  double meant = 0;
  std::size_t digits = 0;
  for (; at < size_field.size() && is_digit(size_field[at]); ++at, ++digits) {
    meant = meant * 10 + (size_field[at] - '0');
  }
  // Thousands are grouped from a leading group of one to three digits.
  if (digits == 0 || digits > 3) {
    return std::nullopt;
  }
  bool separated = false;
  while (at < size_field.size() &&
         (size_field[at] == ',' || size_field[at] == '.')) {
    const char separator = size_field[at++];
    std::size_t group = 0;
    for (; at < size_field.size() && is_digit(size_field[at]); ++at, ++group) {
      meant = meant * 10 + (size_field[at] - '0');
    }
    const bool whole = group == 3;
    // A comma group cut by the field's end ("1,234,5" of 1,234,567) is
    // still one; a point before fewer digits is a fraction.
    const bool cut = separator == ',' && separated && group > 0 && group < 3 &&
                     size_field.size() == kSizeFieldWidth &&
                     at == size_field.size();
    if (!(whole || cut)) {
      return std::nullopt;
    }
    separated = true;
  }
  if (!separated || (at < size_field.size() && is_digit(size_field[at]))) {
    return std::nullopt;
  }
  return meant;
}

namespace {

// What line 1 shows of a byte-order mark, and how long the mark is.
TextMark MarkOf(std::string_view line, std::size_t* length) {
  if (line.starts_with("\xEF\xBB\xBF")) {
    *length = 3;
    return TextMark::kUtf8ByteOrderMark;
  }
  if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
    *length = 2;
    return TextMark::kUtf16;
  }
  *length = 0;
  return TextMark::kNone;
}

// What `line` adds to the file count and the byte total; 0 bytes where its
// size field fails.
std::pair<double, double> Contribution(std::string_view line) {
  if (!IsFileLine(line)) {
    return {0, 0};
  }
  try {
    return {1, SizeOf(line, Site::kListingSize)};
  } catch (const FatalError&) {
    return {1, 0};
  }
}

// Line 1 of a listing that begins with a byte-order mark: what it would
// add without the mark, less what it adds.
void NoteMark(std::string_view line, ListingTotals* totals) {
  std::size_t length = 0;
  totals->mark = MarkOf(line, &length);
  if (totals->mark == TextMark::kNone) {
    return;
  }
  const auto [files, bytes] = Contribution(line);
  const auto [unmarked_files, unmarked_bytes] =
      Contribution(line.substr(length));
  totals->unmarked_file_change = unmarked_files - files;
  totals->unmarked_byte_change = unmarked_bytes - bytes;
}

// A file line whose size counts under 1000 bytes: what a separator or a
// size field without digits (both count less than that) does to it.
void NoteSmallSize(std::string_view line, double size, long number,
                   ListingTotals* totals) {
  const std::string_view field = SizeFieldOf(line);
  if (field.find_first_of("0123456789") == std::string_view::npos) {
    if (size != 0) {
      return;  // "&HFF" is a number without a decimal digit
    }
    if (totals->unnumbered_lines++ == 0) {
      totals->first_unnumbered_line = number;
      totals->first_unnumbered_text = line.substr(0, 80);
    }
    return;
  }
  if (field.find_first_of(",.") == std::string_view::npos) {
    return;
  }
  if (const std::optional<double> meant = SeparatedSize(field)) {
    if (totals->separated_sizes++ == 0) {
      totals->first_separated_line = number;
      totals->first_separated_field = field;
    }
    totals->separated_counted_bytes += size;
    totals->separated_meant_bytes += *meant;
  }
}

}  // namespace

ListingTotals ScanListing(TextFiles& files, const std::string& listing_path,
                          const std::atomic<bool>* stop) {
  TextReader listing = files.OpenForReading(listing_path, Site::kListingOpen);
  listing.StopWhen(stop);
  ListingTotals totals;
  // The two sums stay apart from `totals`, which the rare lines' notes are
  // handed: kept in registers, not stored around every size read.
  double file_count = 0;
  double byte_total = 0;
  // One line at a time, mostly seen in the file's buffer itself: memory
  // does not grow with the listing.
  std::string spill;
  // Every line; line 1 apart, so that the others are not asked whether
  // they are line 1.
  const auto take = [&](std::string_view line) {
    if (!IsFileLine(line)) {
      return;
    }
    file_count += 1;
    double size = 0;
    try {
      size = SizeOf(line, Site::kListingSize);
    } catch (FatalError& error) {
      error.set_line(listing.lines_read(), listing.line_start());
      throw;
    }
    byte_total += size;
    if (size < 1000) [[unlikely]] {
      NoteSmallSize(line, size, listing.lines_read(), &totals);
    }
    if (!std::isfinite(byte_total)) {
      Fail(Message::kOverflow, Site::kListingSize);  // no one line's fault
    }
  };
  try {
    if (!listing.AtEnd(Site::kListingRead)) {
      const std::string_view line =
          listing.ReadLineInPlace(&spill, Site::kListingRead);
      NoteMark(line, &totals);
      take(line);
    }
    while (!listing.AtEnd(Site::kListingRead)) {
      take(listing.ReadLineInPlace(&spill, Site::kListingRead));
    }
  } catch (FatalError& error) {
    if (error.status().path.empty()) {
      error.set_path(listing.path());
    }
    throw;
  }
  listing.Close(Site::kListingClose);
  totals.file_count = file_count;
  totals.byte_total = byte_total;
  totals.lines = listing.lines_read();
  totals.bare_line_feeds = listing.bare_line_feeds();
  totals.first_bare_line_feed_line = listing.first_bare_line_feed_line();
  return totals;
}

double RoundToKilobytes(double byte_total) {
  return std::floor((byte_total + 500) / 1000);
}

}  // namespace dirhead
