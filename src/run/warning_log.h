// What a run finds that it takes silently though a caller would see it: a
// listing whose lines end with LF alone, a size field read as other than it
// was meant, a text cut in the header, a ZEB.CFG in another character set.
// Each warning keeps its kind, the directory and the place it concerns and
// what it says; the run writes them once per kind, at the first place, with
// a count of the others, and a report may ask for each directory's.
#ifndef DIRHEAD_RUN_WARNING_LOG_H_
#define DIRHEAD_RUN_WARNING_LOG_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead {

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
  std::string file;
  // Its line in `file`, 1 for the first; 0 when it concerns the whole file.
  long line = 0;
  // Further lines of `file` it holds for (the same fault on each).
  long more_lines = 0;
  // What is wrong, what a caller will see, and what mends it; one line,
  // without a line end.
  std::string text;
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
  // the order the kinds first came, "dirhead: warning: FILE line K: TEXT"
  // and LF, the place followed by a count of the kind's other places
  // where it has them: "lists/DIR1 line 3 (and 2 more lines, and 12 more
  // listings)".
  std::vector<std::string> Lines() const;

 private:
  std::vector<Warning> warnings_;
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_WARNING_LOG_H_
