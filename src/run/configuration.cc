#include "run/configuration.h"

#include "core/conversions.h"

namespace dirhead {

const std::string& Configuration::Line(long number) const {
  static const std::string kMissing;
  if (number < 1 || number >= static_cast<long>(lines.size())) {
    return kMissing;
  }
  return lines[static_cast<std::size_t>(number)];
}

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
    return count < 0 ? 1 : count + 5L;
  } catch (const FatalError&) {
    return 1;
  }
}

}  // namespace

void LoadConfiguration(TextFiles& files, Configuration* configuration) {
  configuration->lines.assign(1, std::string());
  configuration->line_count = 0;
  files.OpenForReading(1, kConfigurationPath, Site::kConfigurationOpen);
  // Only lines 1 to N+5 mean anything. The rest are read past and dropped,
  // so that memory grows with N and the longest line, not with the file.
  long kept_lines = 1;
  std::string dropped;
  while (!files.AtEnd(1, Site::kConfigurationRead)) {
    ++configuration->line_count;
    if (configuration->line_count > kept_lines) {
      (void)files.ReadLineInPlace(1, &dropped, Site::kConfigurationRead);
      continue;
    }
    configuration->lines.push_back(files.ReadLine(1, Site::kConfigurationRead));
    if (configuration->line_count == 1) {
      kept_lines = KeptLines(configuration->lines[1]);
    }
  }
  files.CloseAll(Site::kConfigurationClose);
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

void BuildDirectoryTable(Configuration* configuration) {
  const auto size =
      static_cast<std::size_t>(configuration->settings.directory_count) + 1;
  DirectoryTable& table = configuration->directories;
  table.number_texts.assign(size, std::string());
  table.descriptions.assign(size, std::string());
  for (std::size_t i = 1; i < size; ++i) {
    // Integer text puts a blank in the sign position; the number text is
    // the digits alone.
    const std::string text = IntegerText(static_cast<int>(i));
    table.number_texts[i] = Substring(text, 2, Length(text) - 1, Site::kRun);
  }
  for (std::size_t i = 1; i < size; ++i) {
    table.descriptions[i] = configuration->Line(static_cast<long>(i) + 1);
  }
}

}  // namespace dirhead
