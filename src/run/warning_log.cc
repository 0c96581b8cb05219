/*
 * Stores the warnings of a run in the order they are added and turns them into lines for the
 * standard error. Lines walks the log once and writes a line at the first warning of a kind, then
 * scans the whole log again for the kind's other places and for the files its command must name.
 * That first warning also supplies the text, the command and the pattern, so the order of the Add
 * calls decides what is shown.
 */
#include "run/warning_log.h"

#include <algorithm>
#include <set>

#include "platform/platform.h"
#include "run/shown_text.h"

namespace dirhead {

// The switch has no default; a value outside the enumerators falls through to "unknown". The views
// point at string literals, so they stay valid for the whole program.
std::string_view KindName(WarningKind kind) {
  switch (kind) {
    case WarningKind::kNoDirectory:
      return "no-directory";
    case WarningKind::kCountLooksWrong:
      return "count-looks-wrong";
    case WarningKind::kConfigurationLineEnds:
      return "configuration-line-ends";
    case WarningKind::kUtf8Text:
      return "utf-8-text";
    case WarningKind::kWindows1252Text:
      return "windows-1252-text";
    case WarningKind::kTitle1Cut:
      return "title-1-cut";
    case WarningKind::kTitle2Cut:
      return "title-2-cut";
    case WarningKind::kDescriptionCut:
      return "description-cut";
    case WarningKind::kNumberCut:
      return "number-cut";
    case WarningKind::kFileCountCut:
      return "file-count-cut";
    case WarningKind::kKilobytesCut:
      return "kilobytes-cut";
    case WarningKind::kListingLineEnds:
      return "listing-line-ends";
    case WarningKind::kListingMark:
      return "listing-byte-order-mark";
    case WarningKind::kListingUtf16:
      return "listing-utf-16";
    case WarningKind::kSeparatedSize:
      return "separated-size";
    case WarningKind::kSizeWithoutDigits:
      return "size-without-digits";
  }
  return "unknown";
}

std::string ShellWord(std::string_view path) {
  std::string word(path);
  // Done before the test for plain characters, because a backslash is not among them and would
  // force quotes.
  if constexpr (!kOnWindows) {
    std::replace(word.begin(), word.end(), '\\', '/');
  }
  // An empty path is not plain, so it becomes '' and still stands as one argument.
  const bool plain =
      !word.empty() && std::all_of(word.begin(), word.end(), [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= '0' && byte <= '9') ||
               std::string_view("./_-+,:=@%").find(byte) !=
                   std::string_view::npos;
      });
  if (plain) {
    return word;
  }
  std::string quoted = "'";
  for (const char byte : word) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
    // it again: it's becomes 'it'\''s'.
    quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
  }
  return Shown(quoted + "'");
}

void WarningLog::Add(Warning warning) {
  warnings_.push_back(std::move(warning));
}

// The pointers lead into `warnings_`; a later Add may move its elements and leave them dangling.
std::vector<const Warning*> WarningLog::Of(int directory) const {
  std::vector<const Warning*> found;
  for (const Warning& warning : warnings_) {
    if (warning.directory == directory) {
      found.push_back(&warning);
    }
  }
  return found;
}

namespace {

// " (and 2 more lines, and 12 more listings)" for the places of `first`'s
// kind beside `first`; "" when it has none.
std::string OtherPlaces(const Warning& first,
                        const std::vector<Warning>& warnings) {
  long lines = first.more_lines;
  std::set<std::string_view> files;
  for (const Warning& warning : warnings) {
    // Compares addresses, so `first` must be an element of `warnings` itself; a copy would be
    // counted as another place.
    if (warning.kind != first.kind || &warning == &first) {
      continue;
    }
    if (warning.file == first.file) {
      lines += 1 + warning.more_lines;
    } else {
      files.insert(warning.file);
    }
  }
  std::vector<std::string> parts;
  if (lines > 0) {
    parts.push_back(Counted(lines, "more line", "more lines"));
  }
  if (!files.empty()) {
    parts.push_back(Counted(static_cast<long>(files.size()), "more listing",
                            "more listings"));
  }
  if (parts.empty()) {
    return "";
  }
  std::string others = " (and " + parts[0];
  if (parts.size() > 1) {
    others += ", and " + parts[1];
  }
  return others + ")";
}

// The files of `first`'s kind, in the order they came.
std::vector<std::string_view> FilesOfKind(
    const Warning& first, const std::vector<Warning>& warnings) {
  std::vector<std::string_view> files;
  std::set<std::string_view> seen;
  for (const Warning& warning : warnings) {
    // The set tells whether a file is new, while the vector keeps the order in which files came.
    if (warning.kind == first.kind && seen.insert(warning.file).second) {
      files.emplace_back(warning.file);
    }
  }
  return files;
}

// Goes on behind each inserted word without reading it again, so a "{}" within a file name stays
// as it is.
std::string Replaced(std::string_view command, std::string_view word) {
  std::string replaced;
  for (std::size_t at = 0; at < command.size();) {
    if (command.substr(at, 2) == "{}") {
      replaced += word;
      at += 2;
    } else {
      replaced += command[at++];
    }
  }
  return replaced;
}

// `first`'s command for every file of its kind.
std::string CommandFor(const Warning& first,
                       const std::vector<Warning>& warnings) {
  const std::string_view command = first.command;
  if (command.find("{}") == std::string_view::npos) {
    return std::string(command);
  }
  const std::vector<std::string_view> files = FilesOfKind(first, warnings);
  std::string named;
  // Past 4 files the pattern takes the place of the names, unquoted so that the shell expands it.
  if (files.size() > WarningLog::kMaxNamedFiles &&
      !first.every_listing.empty()) {
    named = first.every_listing;
  } else {
    for (const std::string_view file : files) {
      if (!named.empty()) {
        named += ' ';
      }
      named += ShellWord(file);
    }
  }
  if (files.size() == 1 && named != first.every_listing) {
    return Replaced(command, named);
  }
  // A tool that takes its files last takes them all at once.
  if (command.ends_with("{}") && command.find("{}") == command.size() - 2) {
    // A "{}" first found at size - 2 is the only one, so the list of names lands in one place.
    return Replaced(command, named);
  }
  // The quotes around $f keep a name with blanks one word, and "{}.437" becomes "$f".437.
  return "for f in " + named + "; do " + Replaced(command, "\"$f\"") + "; done";
}

}  // namespace

std::vector<std::string> WarningLog::Lines() const { return Lines({}); }

std::vector<std::string> WarningLog::Lines(
    const std::set<std::string>& said) const {
  std::vector<std::string> lines;
  std::set<WarningKind> written;
  for (const Warning& warning : warnings_) {
    // The kind is marked as written before its text is looked up in `said`, so a kind whose first
    // warning is held back stays out altogether, its later warnings included.
    if (!written.insert(warning.kind).second || said.contains(warning.text)) {
      continue;
    }
    std::string line = "dirhead: warning: " + Shown(warning.file);
    if (warning.line > 0) {
      line += " line " + std::to_string(warning.line);
    }
    line += OtherPlaces(warning, warnings_) + ": " + warning.text;
    if (!warning.command.empty()) {
      line += ": " + CommandFor(warning, warnings_);
    }
    line += "\n";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace dirhead
