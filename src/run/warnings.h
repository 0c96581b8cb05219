// What a run finds that it takes silently, though a caller would see it in
// the headers or the operator may not have meant it: a configuration that
// processes no directory or whose count looks one off, ZEB.CFG's line ends
// and character set, texts cut in the header, and of each listing its
// line ends, a byte-order mark, UTF-16, size fields the count misreads and
// numbers too wide for their field. Each warning says where, what a caller
// will see, and what mends it.
#ifndef DIRHEAD_RUN_WARNINGS_H_
#define DIRHEAD_RUN_WARNINGS_H_

#include <string>
#include <string_view>

#include "run/configuration.h"
#include "run/reporter.h"
#include "run/warning_log.h"

namespace dirhead {

// Adds to `log` what ZEB.CFG holds that a run takes silently: a line 1
// that gives no directory, LF line ends, descriptions and titles that look
// like UTF-8 or Windows-1252, titles and descriptions longer than their
// fields, directory numbers wider than theirs, and a directory count that
// puts a description where the listing prefix should be. Only looks at
// `configuration`.
void AddConfigurationWarnings(const Configuration& configuration,
                              WarningLog* log);

// Adds to `log` what directory `report.directory`'s listing and header
// hold that a run takes silently: LF line ends, a byte-order mark, UTF-16,
// sizes with thousands separators or without digits, a file count or
// kilobyte total wider than its field.
void AddDirectoryWarnings(const HeaderReport& report, WarningLog* log);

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

}  // namespace dirhead

#endif  // DIRHEAD_RUN_WARNINGS_H_
