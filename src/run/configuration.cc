#include "run/configuration.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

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

namespace {

bool IsLetter(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Characters a description or a title written in UTF-8 holds beyond ASCII:
// Latin letters and signs, Greek and Cyrillic letters, punctuation,
// currency, letterlike signs, arrows, box pieces, shapes, symbols and the
// pictures above the first plane. Left out is the rest, where most pairs of
// code page 437 box pieces fall ("\xC9\xBB" is U+024B, "\xCD\xBB" U+037B).
bool Plausible(char32_t code) {
  constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0xA0, 0x17F},    {0x386, 0x3CE},     {0x400, 0x45F},   {0x2010, 0x2027},
      {0x2030, 0x203A}, {0x20A0, 0x20BF},   {0x2100, 0x215F}, {0x2190, 0x21FF},
      {0x2500, 0x27BF}, {0x1F000, 0x1FAFF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [&](const auto& range) {
                       return code >= range.first && code <= range.second;
                     });
}

}  // namespace

bool LooksLikeUtf8(std::string_view text) {
  bool multibyte = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (!Plausible(code)) {
      return false;
    }
    multibyte = true;
    i += length;
  }
  return multibyte;
}

bool LooksLikeWindows1252(std::string_view text) {
  if (LooksLikeUtf8(text)) {
    return false;
  }
  const auto at = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
  };
  // Blanks, punctuation and the text's ends: no letter, no byte beyond
  // ASCII.
  const auto apart = [&](std::size_t i, bool before) {
    if (before && i == 0) {
      return true;
    }
    const unsigned char byte = before ? at(i - 1) : at(i + 1);
    return byte < 0x80 && !IsLetter(byte) && !(byte >= '0' && byte <= '9');
  };
  const auto touches_letter = [&](std::size_t i) {
    return (i > 0 && IsLetter(at(i - 1))) || IsLetter(at(i + 1));
  };
  bool opened = false;  // a left double quote before a word
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = at(i);
    if (byte < 0x80) {
      continue;
    }
    // Windows-1252's small accented letters, where code page 437 has Greek
    // letters and signs; left out are the ones that code page 437 text
    // puts beside letters too: sharp s, micro, degree, dots, square, block,
    // and the fixed blank.
    const bool accented = byte >= 0xE0 && byte != 0xE1 && byte != 0xE6 &&
                          byte != 0xF8 && byte != 0xF9 && byte != 0xFA &&
                          byte != 0xFD && byte != 0xFE && byte != 0xFF;
    if (accented && touches_letter(i)) {
      return true;
    }
    switch (byte) {
      case 0x96:  // en dash
      case 0x97:  // em dash
        if (apart(i, true) && apart(i, false)) {
          return true;
        }
        break;
      case 0x93:  // left double quote
        opened = opened || (apart(i, true) && !apart(i, false));
        break;
      case 0x94:  // right double quote
        if (opened && !apart(i, true) && apart(i, false)) {
          return true;
        }
        break;
      case 0x92:  // right single quote, as an apostrophe
        if (i > 0 && at(i - 1) >= 'a' && at(i - 1) <= 'z' && at(i + 1) >= 'a' &&
            at(i + 1) <= 'z') {
          return true;
        }
        break;
      default:
        break;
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
  kept->looks_like_windows_1252 =
      kept->high_bytes.any() && LooksLikeWindows1252(line);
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
