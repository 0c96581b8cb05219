#include "run/main_run.h"

#include <new>

#include "core/console_text.h"
#include "core/text_files.h"
#include "header/header_writer.h"
#include "run/diagnosis.h"
#include "stats/count_file.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

void ProcessDirectory(int j, RunState& state, TextFiles& files,
                      ConsoleText& console, Clock& clock) {
  const Settings& settings = state.configuration.settings;
  const DirectoryTable& table = state.configuration.directories;
  const auto index = static_cast<std::size_t>(j);

  ScanListing(files, settings.listing_prefix, table.number_texts[index],
              &state.file_count, &state.byte_total);
  state.byte_total = RoundToKilobytes(state.byte_total);

  CountTexts texts = MakeCountTexts(files, state.file_count, state.byte_total);
  state.count_text = std::move(texts.count_text);
  state.kilobyte_text = std::move(texts.kilobyte_text);

  const HeaderFields fields = {
      .title_text_1 = settings.title_text_1,
      .title_text_2 = settings.title_text_2,
      .number_text = table.number_texts[index],
      .description = table.descriptions[index],
      .count_text = state.count_text,
      .kilobyte_text = state.kilobyte_text,
  };
  ComposeAndWriteHeader(&state.header_lines, fields, settings.listing_prefix,
                        files, console, clock);

  state.byte_total = 0;
  state.file_count = 0;
}

void Run(RunState& state, TextFiles& files, ConsoleText& console,
         Platform& platform) {
  // Two runs in one folder would share "COUNT" and write each other's
  // numbers into their headers; the second stops before touching anything.
  files.LockWorkingFolder(Site::kRunLock);
  // A screen cleared under output sent elsewhere would only lose what the
  // person at the terminal was looking at.
  if (platform.console.OutputIsTerminal()) {
    platform.console.ClearScreen();
  }
  LoadConfiguration(files, &state.configuration);
  DeriveSettings(&state.configuration);
  BuildDirectoryTable(&state.configuration);
  SelectColourScheme(state.configuration.settings.scheme_name,
                     &state.header_lines);
  const int directory_count = state.configuration.settings.directory_count;
  for (int j = 1; j <= directory_count; ++j) {
    state.directory_index = j;
    ProcessDirectory(j, state, files, console, platform.clock);
  }
  files.CloseAll(Site::kRunEnd);
}

}  // namespace

int MainRun(Platform& platform) {
  ConsoleText console(platform.console);
  TextFiles files(platform.files);
  RunState state;
  try {
    try {
      Run(state, files, console, platform);
      return kExitSuccess;
    } catch (const std::bad_alloc&) {
      // Texts have no fixed store here, so only real exhaustion gets here.
      Fail(Message::kOutOfMemory, Site::kRun);
    }
  } catch (const FatalError& error) {
    std::string diagnosis;
    try {
      diagnosis = Diagnosis(error, state, platform.files);
    } catch (const std::bad_alloc&) {
      // ReportFatal says as much as it can without memory.
    }
    ReportFatal(error, diagnosis, console, files);
  }
  return kExitFailure;
}

}  // namespace dirhead
