#include "run/configuration.h"

#include "core/conversions.h"

namespace dirhead {

const std::string& Configuration::Line(long number) const {
  static const std::string kMissing;
  if (number < 1 || number > static_cast<long>(lines.size())) {
    return kMissing;
  }
  return lines[static_cast<std::size_t>(number - 1)];
}

std::string NumberText(int directory) { return std::to_string(directory); }

namespace {

// N: line 1 as a number, rounded.
std::int16_t DirectoryCountOf(const std::string& first_line) {
  return RoundToInteger(NumericValue(first_line, Site::kDirectoryCount),
                        Site::kDirectoryCount);
}

// How many lines are worth keeping, judged from line 1. A line 1 that
// cannot give a count keeps itself alone: its failure is reported when the
// settings are derived, after the whole file was read, so that a later read
// failure still shows first.
long KeptLines(const std::string& first_line) {
  try {
    const std::int16_t count = DirectoryCountOf(first_line);
    return count < 0 ? 1 : count + 1 + kLinesAfterDescriptions;
  } catch (const FatalError&) {
    return 1;
  }
}

}  // namespace

void LoadConfiguration(TextFiles& files, Configuration* configuration) {
  configuration->lines.clear();
  configuration->line_count = 0;
  TextReader file =
      files.OpenForReading(kConfigurationPath, Site::kConfigurationOpen);
  // Only lines 1 to N+5 mean anything. The rest are read past and dropped,
  // so that memory grows with N and the longest line, not with the file.
  long kept_lines = 1;
  std::string dropped;
  while (!file.AtEnd(Site::kConfigurationRead)) {
    ++configuration->line_count;
    if (configuration->line_count > kept_lines) {
      // Read only to be counted and passed.
      (void)file.ReadLineInPlace(&dropped, Site::kConfigurationRead);
      continue;
    }
    configuration->lines.push_back(file.ReadLine(Site::kConfigurationRead));
    if (configuration->line_count == 1) {
      kept_lines = KeptLines(configuration->lines.front());
    }
  }
  file.Close(Site::kConfigurationClose);
}

void DeriveSettings(Configuration* configuration) {
  Settings& settings = configuration->settings;
  const std::int16_t count = DirectoryCountOf(configuration->Line(1));
  if (count < 0) {
    Fail(Message::kSubscriptOutOfRange, Site::kDirectoryCountSign);
  }
  settings.directory_count = count;
  const long n = count;
  settings.listing_prefix = configuration->Line(n + 2);
  settings.title_text_1 = configuration->Line(n + 3);
  settings.title_text_2 = configuration->Line(n + 4);
  settings.scheme_name = configuration->Line(n + 5);
}

}  // namespace dirhead
