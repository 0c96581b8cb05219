// The pipelined schedule, which joins the scan ahead to the sequential
// step: header files are written to their temporaries ahead, a group at a
// time, synced together and put in place in directory order, each
// progress line shown just before its header is put in place, while
// listings are read ahead on threads of their own. "COUNT" runs ahead of
// the headers not yet in place.
//
// One rule for every failure while work is ahead: everything before the
// failing directory is put in place, what was ahead is dropped, and the
// failing directory is done again by the sequential step, whose outcome is
// the outcome. A failure the work ahead may have caused (a full disk) is
// tried again; any other the sequential step would meet too, so the step
// only brings "COUNT" and the console to where it leaves them and fails
// the same way, without trying the failed operation a second time.
#ifndef DIRHEAD_RUN_PIPELINE_H_
#define DIRHEAD_RUN_PIPELINE_H_

#include "core/text_files.h"
#include "header/schemes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "run/reporter.h"

namespace dirhead {

// How much larger each group of headers is than the one before; the first
// holds one header.
inline constexpr int kGroupGrowth = 16;

// Directories 1 to N as ProcessDirectories says, pipelined: listings read
// ahead on up to `scan_threads` threads, headers in groups of up to
// `group_size` (1 to kMaxReplacementsAtOnce - 1, "COUNT" taking one more).
void ProcessPipelined(const Configuration& configuration,
                      HeaderLines* header_lines, TextFiles& files,
                      Reporter& reporter, Clock& clock, int scan_threads,
                      int group_size);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_PIPELINE_H_
