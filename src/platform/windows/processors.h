// How many processors a run on Windows may keep busy: the one place that
// counts them. This header names no Win32 type.
#ifndef DIRHEAD_PLATFORM_WINDOWS_PROCESSORS_H_
#define DIRHEAD_PLATFORM_WINDOWS_PROCESSORS_H_

namespace dirhead {

// The processors this process may use: those in its affinity mask, capped
// by a hard CPU rate limit of the job it runs in; at least 1.
int UsableProcessors();

// What UsableProcessors makes of what it found: `in_mask` processors in the
// affinity mask, `on_machine` processors in all, and a hard CPU rate limit
// of `rate` hundredths of a percent of the whole machine (0: none), which
// a fraction of a processor rounds up. At least 1.
int ProcessorsWithin(int in_mask, int on_machine, unsigned rate);

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_PROCESSORS_H_
