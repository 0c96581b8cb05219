#include "stats/count_file.h"

#include "stats/number_format.h"

namespace dirhead {

CountTexts MakeCountTexts(TextFiles& files, double file_count,
                          double kilobyte_total) {
  WriteCountFile(files, file_count, kilobyte_total);
  return ReadCountFile(files);
}

void WriteCountFile(TextFiles& files, double file_count,
                    double kilobyte_total) {
  // Scratch, read back at once: not worth a sync.
  files.OpenForWriting(1, kCountPath, Durability::kScratch,
                       Site::kCountWriteOpen);
  files.WriteLine(1, FormatNumber(file_count, kCountFormat), Site::kCountWrite);
  files.WriteLine(1, FormatNumber(kilobyte_total, kKilobyteFormat),
                  Site::kCountWrite);
  files.Close(1, Site::kCountWriteClose);
}

CountTexts ReadCountFile(TextFiles& files) {
  CountTexts texts;
  files.OpenForReading(1, kCountPath, Site::kCountReadOpen);
  files.ReadLine(1, &texts.count_text, Site::kCountRead);
  files.ReadLine(1, &texts.kilobyte_text, Site::kCountRead);
  files.Close(1, Site::kCountReadClose);
  return texts;
}

}  // namespace dirhead
