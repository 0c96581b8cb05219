// "COUNT": the scratch file in the current folder through which the file
// count and the kilobyte total become the texts the header shows.
#ifndef DIRHEAD_STATS_COUNT_FILE_H_
#define DIRHEAD_STATS_COUNT_FILE_H_

#include <string>

#include "core/text_files.h"

namespace dirhead {

inline constexpr const char* kCountPath = "COUNT";

struct CountTexts {
  std::string count_text;
  std::string kilobyte_text;
};

// Replaces "COUNT" with the file count in "####" and the kilobyte total in
// "##,###", each with CR LF. Fails with the file layer's messages.
void WriteCountFile(TextFiles& files, double file_count, double kilobyte_total);

// Reads the two lines of "COUNT" back. Fails with the file layer's
// messages.
CountTexts ReadCountFile(TextFiles& files);

}  // namespace dirhead

#endif  // DIRHEAD_STATS_COUNT_FILE_H_
