/*
 * Puts together text that a dry run prints: a directory's line from numbers already formatted by
 * the caller, and the closing line that says where a real run would stop. Each line comes back
 * with its LF.
 */
#include "run/dry_run_lines.h"

#include "run/shown_text.h"

namespace dirhead {
namespace {

// A number as the header shows it, without the blanks that right-align it.
std::string Unpadded(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Blanks alone leave nothing to start from and give an empty string; substr at npos would throw.
  return std::string(first == std::string_view::npos ? "" : text.substr(first));
}

std::string_view ChangeText(HeaderChange change) {
  switch (change) {
    case HeaderChange::kCreated:
      return "would be created";
    case HeaderChange::kChanged:
      return "would be changed";
    case HeaderChange::kLeftAsItIs:
      return "would be left as it is";
  }
  return "would be changed";
}

}  // namespace

std::string DryRunLine(std::string_view header_path,
                       std::string_view count_text,
                       std::string_view kilobyte_text, HeaderChange change) {
  std::string line(header_path);
  // The blanks go before the noun is chosen: "   1" becomes "1" and takes "file", while "0" and
  // "12" take "files".
  const std::string files = Unpadded(count_text);
  line += ": " + files + (files == "1" ? " file, " : " files, ") +
          Unpadded(kilobyte_text) + " kB, ";
  line += ChangeText(change);
  line += '\n';
  return line;
}

std::string WouldStopLine(int directory, int problems) {
  return "dirhead: a run would stop at directory " + std::to_string(directory) +
         "; " + Counted(problems, "directory", "directories") +
         (problems == 1 ? " would fail, reported above\n"
                        : " would fail, each reported above\n");
}

}  // namespace dirhead
