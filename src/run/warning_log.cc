#include "run/warning_log.h"

#include <set>

#include "run/shown_text.h"

namespace dirhead {

std::string_view KindName(WarningKind kind) {
  switch (kind) {
    case WarningKind::kNoDirectory:
      return "no-directory";
    case WarningKind::kCountLooksWrong:
      return "count-looks-wrong";
    case WarningKind::kConfigurationLineEnds:
      return "configuration-line-ends";
    case WarningKind::kUtf8Text:
      return "utf-8-text";
    case WarningKind::kWindows1252Text:
      return "windows-1252-text";
    case WarningKind::kTitle1Cut:
      return "title-1-cut";
    case WarningKind::kTitle2Cut:
      return "title-2-cut";
    case WarningKind::kDescriptionCut:
      return "description-cut";
    case WarningKind::kNumberCut:
      return "number-cut";
    case WarningKind::kFileCountCut:
      return "file-count-cut";
    case WarningKind::kKilobytesCut:
      return "kilobytes-cut";
    case WarningKind::kListingLineEnds:
      return "listing-line-ends";
    case WarningKind::kListingMark:
      return "listing-byte-order-mark";
    case WarningKind::kListingUtf16:
      return "listing-utf-16";
    case WarningKind::kSeparatedSize:
      return "separated-size";
    case WarningKind::kSizeWithoutDigits:
      return "size-without-digits";
  }
  return "unknown";
}

void WarningLog::Add(Warning warning) {
  warnings_.push_back(std::move(warning));
}

std::vector<const Warning*> WarningLog::Of(int directory) const {
  std::vector<const Warning*> found;
  for (const Warning& warning : warnings_) {
    if (warning.directory == directory) {
      found.push_back(&warning);
    }
  }
  return found;
}

namespace {

// " (and 2 more lines, and 12 more listings)" for the places of `first`'s
// kind beside `first`; "" when it has none.
std::string OtherPlaces(const Warning& first,
                        const std::vector<Warning>& warnings) {
  long lines = first.more_lines;
  std::set<std::string_view> files;
  for (const Warning& warning : warnings) {
    if (warning.kind != first.kind || &warning == &first) {
      continue;
    }
    if (warning.file == first.file) {
      lines += 1 + warning.more_lines;
    } else {
      files.insert(warning.file);
    }
  }
  std::vector<std::string> parts;
  if (lines > 0) {
    parts.push_back(Counted(lines, "more line", "more lines"));
  }
  if (!files.empty()) {
    parts.push_back(Counted(static_cast<long>(files.size()), "more listing",
                            "more listings"));
  }
  if (parts.empty()) {
    return "";
  }
  std::string others = " (and " + parts[0];
  if (parts.size() > 1) {
    others += ", and " + parts[1];
  }
  return others + ")";
}

}  // namespace

std::vector<std::string> WarningLog::Lines() const {
  std::vector<std::string> lines;
  std::set<WarningKind> written;
  for (const Warning& warning : warnings_) {
    if (!written.insert(warning.kind).second) {
      continue;
    }
    std::string line = "dirhead: warning: " + Shown(warning.file);
    if (warning.line > 0) {
      line += " line " + std::to_string(warning.line);
    }
    line += OtherPlaces(warning, warnings_) + ": " + warning.text + "\n";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace dirhead
