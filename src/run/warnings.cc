#include "run/warnings.h"

#include "run/hints.h"
#include "run/shown_text.h"

namespace dirhead {

std::string LineOneWarning(const Configuration& configuration) {
  if (configuration.settings.directory_count != 0) {
    return "";
  }
  const std::string start =
      "dirhead: " + ConfigurationLine(1) + ": no directory processed: ";
  if (configuration.line_count == 0) {
    return start + kConfigurationPath + " is empty\n";
  }
  const std::string& line = configuration.Line(1).text;
  const std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos &&
      std::string_view("0123456789+-.&").find(line[first]) !=
          std::string_view::npos) {
    return "";
  }
  std::string why;
  if (first == std::string::npos) {
    why = "the line holds no number, so the count is 0";
  } else if (line.starts_with("\xEF\xBB\xBF")) {
    why = "it begins with a UTF-8 byte-order mark: save " +
          std::string(kConfigurationPath) + " without one";
  } else if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
    why = std::string(kConfigurationPath) +
          " looks like UTF-16 text: save it as plain text (code page 437)";
  } else {
    why = Quoted(line) + " is not a number, so the count is 0";
  }
  return start + why + "\n";
}

std::vector<std::string> ConfigurationWarnings(
    const Configuration& configuration) {
  std::vector<std::string> warnings;
  const Settings& settings = configuration.settings;
  const std::string start = "dirhead: ";
  if (configuration.line_count >= 1 &&
      configuration.Line(1).text.find('\n') != std::string::npos) {
    warnings.push_back(start + ConfigurationLine(1) + ": " + LfLineEndsHint() +
                       "\n");
  }
  // The descriptions and the titles are shown as code page 437.
  std::vector<long> shown_lines;
  for (long number = 2; number <= settings.directory_count + 1L; ++number) {
    shown_lines.push_back(number);
  }
  shown_lines.push_back(PrefixLine(settings) + 1);
  shown_lines.push_back(PrefixLine(settings) + 2);
  long first_utf8 = 0;
  long utf8_lines = 0;
  for (const long number : shown_lines) {
    if (configuration.Line(number).looks_like_utf8) {
      first_utf8 = first_utf8 == 0 ? number : first_utf8;
      ++utf8_lines;
    }
  }
  if (utf8_lines > 0) {
    std::string others;
    if (utf8_lines > 1) {
      others = " (and " + Counted(utf8_lines - 1, "line", "lines") + " more)";
    }
    warnings.push_back(
        start + ConfigurationLine(first_utf8) + others +
        ": looks like UTF-8 text, but headers show code page 437; convert "
        "the file with iconv -f UTF-8 -t CP437 ZEB.CFG > ZEB.437 and put "
        "ZEB.437 in its place\n");
  }
  if (const long prefix_like = PrefixLikeLine(configuration)) {
    warnings.push_back(start + ConfigurationLine(1) + ": " +
                       CountLooksWrongHint(configuration, prefix_like) + "\n");
  }
  return warnings;
}

std::string UnnumberedSizesWarning(std::string_view listing_path,
                                   const ListingTotals& totals) {
  std::string others;
  if (totals.unnumbered_lines > 1) {
    others = " (and " +
             Counted(totals.unnumbered_lines - 1, "file line", "file lines") +
             " more)";
  }
  return "dirhead: " + Shown(listing_path) + " line " +
         std::to_string(totals.first_unnumbered_line) + others +
         ": the size field (" + SizeFieldText() +
         ") holds no number, so the file counts 0 bytes\n";
}

}  // namespace dirhead
