/*
 * Composes status texts from names and counts the caller supplies, writing nothing itself; folder
 * and directory names go through Shown, so a control byte in one cannot break the line.
 */
#include "run/status_lines.h"

#include "core/fatal_error.h"
#include "core/text_files.h"
#include "run/configuration.h"
#include "run/shown_text.h"

namespace dirhead {

std::string EnterFolderLine(const std::string& folder, const Status& status) {
  // The status code is worded as a failed open for reading would be.
  return "dirhead: " + Shown(folder) + ": " +
         std::string(MessageText(
             MessageFor(status.code, FileOperation::kOpenForReading))) +
         "; -C names the folder to run in, the one that holds " +
         kConfigurationPath + "\n";
}

std::string SkippedLine(int skipped) {
  return "dirhead: " + Counted(skipped, "directory was", "directories were") +
         " skipped; the other headers are written\n";
}

std::string StopNote(std::string_view first, std::string_view last, int written,
                     int skipped) {
  // This comes before the names are used, so `first` and `last` do not matter when nothing is
  // written, even if some directories were skipped.
  if (written == 0) {
    return "no header file is written, all are as they were";
  }
  std::string note = Shown(first);
  // Skipped directories count towards the range: 1 written and 1 skipped gives "A to B are written
  // but for 1 skipped", while 1 and 0 names `first` alone.
  if (written + skipped > 1) {
    note += " to " + Shown(last) + " are written";
  } else {
    note += " is written";
  }
  if (skipped > 0) {
    note += " but for " + std::to_string(skipped) + " skipped";
  }
  return note + ", the rest are as they were";
}

}  // namespace dirhead
