// The lines a dry run writes of its own: one on the standard output for
// each directory, and on the standard error, when a run would stop, where.
#ifndef DIRHEAD_RUN_DRY_RUN_LINES_H_
#define DIRHEAD_RUN_DRY_RUN_LINES_H_

#include <string>
#include <string_view>

namespace dirhead {

// What a run would do to a header file, compared byte for byte with what
// it would write now.
enum class HeaderChange { kCreated, kChanged, kLeftAsItIs };

// "lists/DIR1.HED: 5 files, 1,254 kB, would be changed" and LF: the counts
// as "COUNT" gives them back, without the blanks that right-align them.
std::string DryRunLine(std::string_view header_path,
                       std::string_view count_text,
                       std::string_view kilobyte_text, HeaderChange change);

// A dry run's last line when a run would stop: where, and how many
// directories would fail.
std::string WouldStopLine(int directory, int problems);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DRY_RUN_LINES_H_
