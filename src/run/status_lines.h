// What a run says of itself on the standard error besides a diagnosis or
// a warning: the folder -C names that cannot be entered, the directories
// keep going skipped, and what a signal that stops the run would leave.
#ifndef DIRHEAD_RUN_STATUS_LINES_H_
#define DIRHEAD_RUN_STATUS_LINES_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dirhead {

// The folder -C names cannot be entered: "dirhead: FOLDER: MESSAGE; -C
// names the folder to run in, ..." and LF.
std::string EnterFolderLine(const std::string& folder, const Status& status);

// How many directories keep going skipped, and LF.
std::string SkippedLine(int skipped);

// What a signal that stopped the run would leave: the headers from
// `first` to `last` are written (`written` of them, `skipped` skipped
// between), the rest as they were. Without the "dirhead: stopped by ...;"
// the signal's handler puts first, and without a line end.
std::string StopNote(std::string_view first, std::string_view last, int written,
                     int skipped);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_STATUS_LINES_H_
