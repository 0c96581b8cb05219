// ZEB.CFG: the run's only source of settings. Line 1 is the directory count
// N, lines 2 to N+1 the descriptions, then the listing prefix, the two
// title texts and the scheme name. Lines are used exactly as read, as far
// as a header or the run uses them (see KeptLine).
#ifndef DIRHEAD_RUN_CONFIGURATION_H_
#define DIRHEAD_RUN_CONFIGURATION_H_

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_files.h"

namespace dirhead {

inline constexpr const char* kConfigurationPath = "ZEB.CFG";

// The lines of ZEB.CFG that follow the descriptions: the listing prefix,
// the two titles and the scheme name.
inline constexpr long kLinesAfterDescriptions = 4;

// How much of a description or a title is kept: more than a header shows
// of it (32 bytes at most) or a diagnosis quotes (40), so that what follows
// the shown part can be told too.
inline constexpr std::size_t kKeptTextLength = 64;

// A configuration line as a run keeps it. Line 1, the listing prefix and
// the scheme name are kept whole: they are read, joined into paths and
// compared whole. A description or a title is shown only in part, so it
// keeps its start and what the warnings need to know of the whole line,
// and memory grows with the line count, not the lines' length.
struct KeptLine {
  // The line as read, or a description's or a title's first
  // kKeptTextLength bytes.
  std::string text;
  // The whole line's length in bytes (at most kMaxLineLength).
  std::uint32_t length = 0;
  // The whole line's last byte; '\0' for an empty line (a line never
  // holds NUL).
  char last_byte = '\0';
  // Somewhere in the whole line, a lead byte and the continuation bytes
  // that UTF-8 would make of a character beyond ASCII (LooksLikeUtf8).
  bool looks_like_utf8 = false;
  // The whole line looks like Windows-1252 text (LooksLikeWindows1252).
  bool looks_like_windows_1252 = false;
  // Which bytes from 0x80 to 0xFF the whole line holds: bit b - 0x80 for
  // byte b.
  std::bitset<128> high_bytes;

  // True when `text` is only the line's start.
  bool cut() const { return text.size() < length; }
};

// True for text whose bytes beyond ASCII are all what UTF-8 makes of
// characters a text would hold (letters, punctuation, signs, box pieces),
// at least one of them: code page 437 text seldom is.
bool LooksLikeUtf8(std::string_view text);

// True for text that is no UTF-8 (LooksLikeUtf8) and whose bytes beyond
// ASCII, read as Windows-1252, fall where that character set's letters and
// punctuation would (an accented letter against a letter, quotes around a
// word, a dash between blanks), and where code page 437 puts Greek letters
// and signs or letters out of place.
bool LooksLikeWindows1252(std::string_view text);

struct Settings {
  std::int16_t directory_count = 0;
  std::string listing_prefix;  // whole
  std::string title_text_1;    // the kept start (KeptLine::text)
  std::string title_text_2;    // the kept start (KeptLine::text)
  std::string scheme_name;     // whole
};

struct Configuration {
  // Configuration line `number` (1 for the first), or an empty line for
  // one the file lacks or that was not kept.
  const KeptLine& Line(long number) const;
  // Directory j's description: the start kept of line j + 1, as read.
  std::string_view Description(int directory) const {
    return Line(directory + 1L).text;
  }

  std::vector<KeptLine> lines;  // the lines kept: 1 to N+5
  long line_count = 0;          // all the lines read, kept or not
  Settings settings;
};

// The numbers of the lines that hold the listing prefix (N+2) and the
// scheme name (N+5).
inline long PrefixLine(const Settings& settings) {
  return settings.directory_count + 2L;
}
inline long SchemeLine(const Settings& settings) {
  return settings.directory_count + 1L + kLinesAfterDescriptions;
}

// A directory's number as its paths and its header show it: "1", "10".
std::string NumberText(int directory);

// Reads ZEB.CFG to its end, keeping lines 1 to N+5 as KeptLine says (line
// 1 alone when it gives no count), and closes it. Fails with the file
// layer's messages ("File not found" when it is missing).
void LoadConfiguration(TextFiles& files, Configuration* configuration);

// Sets N from line 1 (NumericValue, then RoundToInteger) and the other
// settings from lines N+2 to N+5. Fails with "Overflow" or "Type mismatch"
// for line 1, "Subscript out of range" for a negative N.
void DeriveSettings(Configuration* configuration);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_CONFIGURATION_H_
