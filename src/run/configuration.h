// ZEB.CFG: the run's only source of settings. Line 1 is the directory count
// N, lines 2 to N+1 the descriptions, then the listing prefix, the two
// title texts and the scheme name. Lines are used exactly as read.
#ifndef DIRHEAD_RUN_CONFIGURATION_H_
#define DIRHEAD_RUN_CONFIGURATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_files.h"

namespace dirhead {

inline constexpr const char* kConfigurationPath = "ZEB.CFG";

// The lines of ZEB.CFG that follow the descriptions: the listing prefix,
// the two titles and the scheme name.
inline constexpr long kLinesAfterDescriptions = 4;

struct Settings {
  std::int16_t directory_count = 0;
  std::string listing_prefix;
  std::string title_text_1;
  std::string title_text_2;
  std::string scheme_name;
};

struct Configuration {
  // Configuration line `number` (1 for the first), or the empty text for a
  // line the file lacks or that was not kept.
  const std::string& Line(long number) const;
  // Directory j's description: line j + 1, as read.
  std::string_view Description(int directory) const {
    return Line(directory + 1L);
  }

  std::vector<std::string> lines;  // the lines kept: 1 to N+5
  long line_count = 0;             // all the lines read, kept or not
  Settings settings;
};

// The numbers of the lines that hold the listing prefix (N+2) and the
// scheme name (N+5).
inline long PrefixLine(const Settings& settings) {
  return settings.directory_count + 2L;
}
inline long SchemeLine(const Settings& settings) {
  return settings.directory_count + 1L + kLinesAfterDescriptions;
}

// A directory's number as its paths and its header show it: "1", "10".
std::string NumberText(int directory);

// Reads ZEB.CFG to its end, keeping lines 1 to N+5, and closes it. Fails
// with the file layer's messages ("File not found" when it is missing).
void LoadConfiguration(TextFiles& files, Configuration* configuration);

// Sets N from line 1 (NumericValue, then RoundToInteger) and the other
// settings from lines N+2 to N+5. Fails with "Overflow" or "Type mismatch"
// for line 1, "Subscript out of range" for a negative N.
void DeriveSettings(Configuration* configuration);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_CONFIGURATION_H_
