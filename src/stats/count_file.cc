/*
 * Turns the two totals into fixed-width header texts by writing them to one scratch file and
 * reading the same two lines back.
 */
#include "stats/count_file.h"

#include "stats/number_format.h"

namespace dirhead {

void CountFile::Write(double file_count, double kilobyte_total) {
  if (!file_) {
    file_.emplace(files_.OpenScratch(kCountPath, Site::kCountWriteOpen));
  }
  std::string bytes = FormatNumber(file_count, kCountFormat);
  bytes += "\r\n";
  bytes += FormatNumber(kilobyte_total, kKilobyteFormat);
  bytes += "\r\n";
  file_->Rewrite(bytes, Site::kCountWrite);
}

// Needs an earlier Write, which alone fills file_; it is used here without a check.
CountTexts CountFile::Read() {
  CountTexts texts;
  TextReader count = file_->ReadBack(Site::kCountReadOpen);
  count.ReadLine(&texts.count_text, Site::kCountRead);
  count.ReadLine(&texts.kilobyte_text, Site::kCountRead);
  count.Close(Site::kCountReadClose);
  return texts;
}

}  // namespace dirhead
