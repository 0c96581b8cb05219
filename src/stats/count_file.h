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
// "##,###", each with CR LF, then reads both lines back as file 1. Fails
// with the file layer's messages.
CountTexts MakeCountTexts(TextFiles& files, double file_count,
                          double kilobyte_total);

// The first half of Make count texts: replaces "COUNT" as file 1.
void WriteCountFile(TextFiles& files, double file_count, double kilobyte_total);

// The second half: reads the two lines of "COUNT" back as file 1.
CountTexts ReadCountFile(TextFiles& files);

}  // namespace dirhead

#endif  // DIRHEAD_STATS_COUNT_FILE_H_
