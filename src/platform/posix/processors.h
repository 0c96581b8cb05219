// The processors a process may use on Linux: those in its affinity mask,
// capped by the CPU quota of its cgroup, v1 or v2. Elsewhere, the
// affinity mask alone (or whatever the library knows of).
#ifndef DIRHEAD_PLATFORM_POSIX_PROCESSORS_H_
#define DIRHEAD_PLATFORM_POSIX_PROCESSORS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dirhead::posix {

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

// The processors this process may use now, as AllowedProcessors counts
// them from the system's own files; at least 1. Never fails.
int SystemProcessors();

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_PROCESSORS_H_
