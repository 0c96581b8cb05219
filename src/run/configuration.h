// ZEB.CFG: the run's only source of settings. Line 1 is the directory count
// N, lines 2 to N+1 the descriptions, then the listing prefix, the two
// title texts and the scheme name. Lines are used exactly as read.
#ifndef DIRHEAD_RUN_CONFIGURATION_H_
#define DIRHEAD_RUN_CONFIGURATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/text_files.h"

namespace dirhead {

inline constexpr const char* kConfigurationPath = "ZEB.CFG";

struct Settings {
  std::int16_t directory_count = 0;
  std::string listing_prefix;
  std::string title_text_1;
  std::string title_text_2;
  std::string scheme_name;
};

// Entry 0 of each column is never filled; entry j is directory j's.
struct DirectoryTable {
  std::vector<std::string> number_texts;  // "1", "2", ... "10"
  std::vector<std::string> descriptions;
};

struct Configuration {
  // Configuration line k, or the empty text for a line the file lacks.
  const std::string& Line(long number) const;

  std::vector<std::string> lines;  // index k holds line k; index 0 unused
  long line_count = 0;             // all the lines read, kept or not
  Settings settings;
  DirectoryTable directories;
};

// Reads ZEB.CFG to its end, keeping lines 1 to N+5 in the line table,
// then closes all files. Fails with the file layer's messages ("File not
// found" when it is missing), and with "Overflow" or "Type mismatch" for
// line 1 as soon as it is read.
void LoadConfiguration(TextFiles& files, Configuration* configuration);

// Sets N from line 1 (Numeric value, then Round to integer) and the other
// settings from lines N+2 to N+5. Fails with "Overflow" or "Type mismatch"
// for line 1, "Subscript out of range" for a negative N.
void DeriveSettings(Configuration* configuration);

// Fills the number texts and descriptions of directories 1 to N.
void BuildDirectoryTable(Configuration* configuration);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_CONFIGURATION_H_
