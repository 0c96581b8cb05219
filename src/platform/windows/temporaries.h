// The temporary files replacements write: how they are named and made,
// the list of those the console control handler removes, and the sweep
// that deletes those a run killed outright left behind. This header names
// no Win32 type.
//
// A temporary is named as platform/temporary_name.h has it, after the
// target's name, the writing process's id and the time it was started (as
// GetProcessTimes counts it), so that a later run can tell one whose
// writer has ended from one a live run is writing: a process id alone
// comes round again.
#ifndef DIRHEAD_PLATFORM_WINDOWS_TEMPORARIES_H_
#define DIRHEAD_PLATFORM_WINDOWS_TEMPORARIES_H_

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace dirhead {

// For tests: the temporary files that the console control handler would
// remove now, as Windows names them.
std::vector<std::wstring> PendingTemporaries();

namespace windows {

// Makes a new temporary beside `target` (a whole path, or the final path
// of a link's file) for replacing `path` (as the caller gave it, which
// failures name), with `attributes`, through the create_temporary call;
// sets `handle` and `temporary` (the temporary's whole path). A name
// borrows no more of the target's than fits in 255 characters. The console
// control handler knows of the file from the moment it exists. A name
// taken meanwhile is passed over for another, up to 100 times; any other
// refusal is TemporaryRefused's.
Status CreateTemporary(const std::wstring& target, unsigned long attributes,
                       const std::string& path, Handle* handle,
                       std::wstring* temporary);

// Tells the console control handler that `temporary` is no longer its to
// remove: it was put in place or removed.
void ForgetTemporary(const std::wstring& temporary);

// For the console control handler, as the process ends: deletes every
// temporary it knows of, and holds the list for good, so that no thread
// makes another meanwhile.
void DeleteTemporariesForGood();

// The folders already swept of the temporaries ended writers left. Any
// number of threads may sweep at once.
class TemporarySweep {
 public:
  // The first time `folder` (with its final separator) is named, in any
  // letter case or with the "\\?\" prefix or without: deletes the
  // temporaries there whose writers have surely ended, on a disk of this
  // machine (a process id on a share may be another machine's). Names of
  // any other pattern are never touched; one still open without delete
  // sharing stays, as Windows keeps it. Throws std::bad_alloc when the list
  // of folders cannot grow.
  void SweepOnce(const std::wstring& folder);

 private:
  std::mutex mutex_;
  std::set<std::wstring> swept_;  // folders, in upper case
};

}  // namespace windows
}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_TEMPORARIES_H_
