#include "run/configuration.h"

#include <optional>

#include "core/conversions.h"

namespace dirhead {

const KeptLine& Configuration::Line(long number) const {
  static const KeptLine kMissing;
  if (number < 1 || number > static_cast<long>(lines.size())) {
    return kMissing;
  }
  return lines[static_cast<std::size_t>(number - 1)];
}

std::string NumberText(int directory) { return std::to_string(directory); }

bool LooksLikeUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) {
      continue;
    }
    bool continued = true;
    for (std::size_t k = 1; k < length; ++k) {
      continued =
          continued && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (continued) {
      return true;
    }
  }
  return false;
}

namespace {

// N: line 1 as a number, rounded.
std::int16_t DirectoryCountOf(const std::string& first_line) {
  return RoundToInteger(NumericValue(first_line, Site::kDirectoryCount),
                        Site::kDirectoryCount);
}

// N as line 1 gives it, or nothing when it gives none that DeriveSettings
// takes. Its failure is reported when the settings are derived, after the
// whole file was read, so that a later read failure still shows first.
std::optional<std::int16_t> CountFrom(const std::string& first_line) {
  try {
    const std::int16_t count = DirectoryCountOf(first_line);
    return count < 0 ? std::nullopt : std::optional(count);
  } catch (const FatalError&) {
    return std::nullopt;
  }
}

// What is kept of `line`: the whole of it, or its start; and what the
// warnings need to know of the whole line either way.
void Keep(std::string_view line, bool whole, KeptLine* kept) {
  kept->length = static_cast<std::uint32_t>(line.size());
  kept->last_byte = line.empty() ? '\0' : line.back();
  for (const char byte : line) {
    if (const auto value = static_cast<unsigned char>(byte); value >= 0x80) {
      kept->high_bytes.set(value - 0x80U);
    }
  }
  // Only bytes from 0x80 up make UTF-8 beyond ASCII.
  kept->looks_like_utf8 = kept->high_bytes.any() && LooksLikeUtf8(line);
  kept->text.assign(whole ? line : line.substr(0, kKeptTextLength));
}

}  // namespace

void LoadConfiguration(TextFiles& files, Configuration* configuration) {
  configuration->lines.clear();
  configuration->line_count = 0;
  TextReader file =
      files.OpenForReading(kConfigurationPath, Site::kConfigurationOpen);
  // Only lines 1 to N+5 mean anything. The rest are read past and dropped,
  // and of the descriptions and titles only their start and a summary are
  // kept, so that memory grows with N, not with the lines' length or the
  // file's.
  long kept_lines = 1;
  long prefix_line = 0;
  long scheme_line = 0;
  std::string spill;
  while (!file.AtEnd(Site::kConfigurationRead)) {
    const long number = ++configuration->line_count;
    const std::string_view line =
        file.ReadLineInPlace(&spill, Site::kConfigurationRead);
    if (number > kept_lines) {
      continue;  // read only to be counted and passed
    }
    const bool whole =
        number == 1 || number == prefix_line || number == scheme_line;
    Keep(line, whole, &configuration->lines.emplace_back());
    if (number == 1) {
      if (const std::optional<std::int16_t> count =
              CountFrom(configuration->lines.front().text)) {
        Settings settings;
        settings.directory_count = *count;
        prefix_line = PrefixLine(settings);
        scheme_line = SchemeLine(settings);
        kept_lines = scheme_line;
      }
    }
  }
  file.Close(Site::kConfigurationClose);
}

void DeriveSettings(Configuration* configuration) {
  Settings& settings = configuration->settings;
  const std::int16_t count = DirectoryCountOf(configuration->Line(1).text);
  if (count < 0) {
    Fail(Message::kSubscriptOutOfRange, Site::kDirectoryCountSign);
  }
  settings.directory_count = count;
  const long n = count;
  settings.listing_prefix = configuration->Line(n + 2).text;
  settings.title_text_1 = configuration->Line(n + 3).text;
  settings.title_text_2 = configuration->Line(n + 4).text;
  settings.scheme_name = configuration->Line(n + 5).text;
}

}  // namespace dirhead
