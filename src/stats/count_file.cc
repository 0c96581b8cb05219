#include "stats/count_file.h"

#include "stats/number_format.h"

namespace dirhead {

void WriteCountFile(TextFiles& files, double file_count,
                    double kilobyte_total) {
  // Scratch, read back at once: not worth a sync.
  TextReplacement count =
      files.Replace(kCountPath, Durability::kScratch, Site::kCountWriteOpen);
  count.WriteLine(FormatNumber(file_count, kCountFormat), Site::kCountWrite);
  count.WriteLine(FormatNumber(kilobyte_total, kKilobyteFormat),
                  Site::kCountWrite);
  count.Commit(Site::kCountWriteClose);
}

CountTexts ReadCountFile(TextFiles& files) {
  CountTexts texts;
  TextReader count = files.OpenForReading(kCountPath, Site::kCountReadOpen);
  count.ReadLine(&texts.count_text, Site::kCountRead);
  count.ReadLine(&texts.kilobyte_text, Site::kCountRead);
  count.Close(Site::kCountReadClose);
  return texts;
}

}  // namespace dirhead
