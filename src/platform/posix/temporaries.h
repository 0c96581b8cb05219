// The temporaries of replacements, named after the process that writes
// them (see platform/temporary_name.h): its pid and the time it started,
// in clock ticks after boot (0 where there is no /proc), so that a later
// run can tell a temporary whose writer is gone, even when its pid is
// another process's now, and clear what a run killed outright left.
#ifndef DIRHEAD_PLATFORM_POSIX_TEMPORARIES_H_
#define DIRHEAD_PLATFORM_POSIX_TEMPORARIES_H_

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace dirhead::posix {

// ".<name>.dirhead-<pid>-<start>-XXXXXX" beside `target` (a path as
// walked), this process the writer, with the borrowed name cut so that the
// temporary's name fits wherever the target's does (`name_max`, its
// folder's longest name) and its whole path wherever the target's does: a
// target in a deep folder has a long path and a short name, which the
// temporary's fixed part would outgrow. Where the path leaves no room for
// the writer, the temporary goes without it (".<name>.dirhead-XXXXXX"):
// the file is still replaced, and a signal still removes the temporary.
// A pattern as long as the longest path or longer leaves no room at all.
// Fails only for want of memory.
std::string TemporaryPattern(const std::string& target, long name_max);

// The folders that replacements were written in, each by its device and
// inode. Safe to use from several threads at once.
class TemporaryFolders {
 public:
  // The longest name `folder` (a descriptor of the folder known by `key`)
  // takes, asked once per folder. The first time, the temporaries that a
  // run killed outright left in it are removed: of the name Replace makes,
  // regular files of this user's, whose writer is gone; never one a live
  // run holds, nor another's file. Nothing is reported: the replacement
  // does without. Fails only for want of memory.
  long FirstInFolder(int folder, std::pair<dev_t, ino_t> key);

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, long> name_max_;
};

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_TEMPORARIES_H_
