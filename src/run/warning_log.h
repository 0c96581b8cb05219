// What a run finds that it takes silently though a caller would see it: a
// listing whose lines end with LF alone, a size field read as other than it
// was meant, a text cut in the header, a ZEB.CFG in another character set.
// Each warning keeps its kind, the directory and the place it concerns and
// what it says; the run writes them once per kind, at the first place, with
// a count of the others, and a report may ask for each directory's.
#ifndef DIRHEAD_RUN_WARNING_LOG_H_
#define DIRHEAD_RUN_WARNING_LOG_H_

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead {

// `path` as a POSIX shell takes it: in single quotes where it holds more
// than letters, digits and "./_-+,:=@%"; off Windows with each backslash,
// which the run takes as a folder separator, as "/"; control bytes shown
// as Shown shows them, so that the line stays one.
std::string ShellWord(std::string_view path);

// Every kind of warning, in no particular order; the log writes a kind's
// line where its first warning came.
enum class WarningKind {
  kNoDirectory,      // line 1 gives no directory to process
  kCountLooksWrong,  // N one or two off: a description taken as the prefix
  kConfigurationLineEnds,  // ZEB.CFG ends its lines with LF alone
  kUtf8Text,               // a text of ZEB.CFG looks like UTF-8
  kWindows1252Text,        // a text of ZEB.CFG looks like Windows-1252
  kTitle1Cut,              // title text 1 longer than shows before title 2
  kTitle2Cut,              // title text 2 longer than its field
  kDescriptionCut,         // a description longer than its field
  kNumberCut,              // directory numbers wider than their field
  kFileCountCut,           // a file count wider than its field
  kKilobytesCut,           // a kilobyte total wider than its field
  kListingLineEnds,        // a listing whose lines end with LF alone
  kListingMark,            // a listing that begins with a byte-order mark
  kListingUtf16,           // a listing in UTF-16
  kSeparatedSize,          // a size written with a thousands separator
  kSizeWithoutDigits,      // a file line whose size field holds no digit
};

// The kind's name for machines: "listing-line-ends", "title-1-cut".
std::string_view KindName(WarningKind kind);

struct Warning {
  WarningKind kind = WarningKind::kNoDirectory;
  // The directory it concerns; 0 for ZEB.CFG's own and the run's.
  int directory = 0;
  // The file it concerns, as ZEB.CFG spells it: "ZEB.CFG", "lists/DIR1".
  std::string file{};
  // Its line in `file`, 1 for the first; 0 when it concerns the whole file.
  long line = 0;
  // Further lines of `file` it holds for (the same fault on each).
  long more_lines = 0;
  // What is wrong, what a caller will see, and what mends it; one line,
  // without a line end.
  std::string text{};
  // The shell command that mends it, written after the text; "{}" stands
  // for `file`, which the log names as the shell takes it. Empty for none.
  std::string command{};
  // A shell pattern that names every listing, for a command that does no
  // harm to a listing without the fault; the log uses it in place of a
  // long list of files. Empty for none.
  std::string every_listing{};
};

// Filled in directory order by the run's own thread.
class WarningLog {
 public:
  void Add(Warning warning);

  // Every warning, in the order they were added.
  const std::vector<Warning>& all() const { return warnings_; }
  // The warnings that concern `directory` (0: ZEB.CFG's own and the run's),
  // in the order they were added.
  std::vector<const Warning*> Of(int directory) const;
  // How many warnings there are, each place counted once.
  std::size_t size() const { return warnings_.size(); }
  bool empty() const { return warnings_.empty(); }

  // The lines a run writes on the standard error: one for each kind, in
  // the order the kinds first came, "dirhead: warning: FILE line K: TEXT:
  // COMMAND" and LF, the place followed by a count of the kind's other
  // places where it has them: "lists/DIR1 line 3 (and 2 more lines, and 12
  // more listings)". The command names every file of the kind: in one
  // call when "{}" ends it, else in a loop over them, and through the
  // pattern for more than kMaxNamedFiles files where the kind has one.
  std::vector<std::string> Lines() const;
  // Lines() but for the kinds whose first warning's text is one of `said`
  // (a hint a diagnosis gave already).
  std::vector<std::string> Lines(const std::set<std::string>& said) const;

  static constexpr std::size_t kMaxNamedFiles = 4;

 private:
  std::vector<Warning> warnings_;
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_WARNING_LOG_H_
