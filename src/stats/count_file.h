// "COUNT": the scratch file in the current folder through which the file
// count and the kilobyte total become the texts the header shows.
#ifndef DIRHEAD_STATS_COUNT_FILE_H_
#define DIRHEAD_STATS_COUNT_FILE_H_

#include <optional>
#include <string>

#include "core/text_files.h"

namespace dirhead {

inline constexpr const char* kCountPath = "COUNT";

struct CountTexts {
  std::string count_text;
  std::string kilobyte_text;
};

// "COUNT" for the whole run: opened at the first Write, kept open and
// rewritten in place for every directory, since nobody but the run reads
// it and it is read back at once.
class CountFile {
 public:
  explicit CountFile(TextFiles& files) : files_(files) {}

  // Makes "COUNT" hold the file count in "####" and the kilobyte total in
  // "##,###", each with CR LF. Fails with the file layer's messages.
  void Write(double file_count, double kilobyte_total);

  // Reads the two lines of "COUNT" back. Fails with the file layer's
  // messages.
  CountTexts Read();

 private:
  TextFiles& files_;
  std::optional<TextScratch> file_;
};

}  // namespace dirhead

#endif  // DIRHEAD_STATS_COUNT_FILE_H_
