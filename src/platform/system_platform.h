// The real machine of the target this build is for: POSIX or Windows.
#ifndef DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_
#define DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dirhead {

// A file's whole text, or nothing when it cannot be read.
using FileText = std::function<std::optional<std::string>(const std::string&)>;

// The processors a process may use on Linux: `affinity` (those in its
// affinity mask) capped by the CPU quota of its own cgroup, read through
// `read` from `proc_self_cgroup` (the text of /proc/self/cgroup). cgroup
// v2 gives "cpu.max" ("max 100000", or a quota and a period in
// microseconds) under /sys/fs/cgroup, the first limit met from the
// process's cgroup up to the root counting; cgroup v1 gives
// cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1: none) under the
// cpu controller's folder. A quota counts as quota / period rounded up.
// At least 1; text that makes no sense sets no limit.
int AllowedProcessors(int affinity, std::string_view proc_self_cgroup,
                      const FileText& read);

// Sets up the machine's file system, console and clock, hands them to
// `body` and returns what it returns; the file system is torn down (open
// files abandoned) before this returns.
int WithSystemPlatform(const std::function<int(Platform&)>& body);

// Hands `body` the machine's console alone, with nothing else set up (no
// handler, no file) and returns what it returns.
int WithSystemConsole(const std::function<int(Console&)>& body);

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_
