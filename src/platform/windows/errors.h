// What Windows said, as the file layer reports it: the one mapping from a
// Win32 error to an IoStatus, and the statuses that carry it with the path
// as the caller gave it.
#ifndef DIRHEAD_PLATFORM_WINDOWS_ERRORS_H_
#define DIRHEAD_PLATFORM_WINDOWS_ERRORS_H_

#include <string>

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace dirhead::windows {

// The IoStatus a Win32 error stands for; kOther for any error the file
// layer has no word of its own for.
IoStatus CodeOf(DWORD error);

// A failure that this code decided (`error` 0) or that carries the error
// Windows gave, about `path` as the caller gave it.
Status Failure(IoStatus code, DWORD error, const std::string& path,
               Refusal refusal = Refusal::kNone);

// A failure as Windows decided it: CodeOf(error), the error kept.
Status SystemFailure(DWORD error, const std::string& path,
                     Refusal refusal = Refusal::kNone);

// What a new file that its folder refused says: the folder refuses this
// user (kAccessDenied with kFolderTakesNoFile), has no room (kNoSpace) or
// handle left for it, or is missing (kPathNotFound, also when Windows says
// the new file itself is); the target itself was never the trouble.
Status TemporaryRefused(DWORD error, const std::string& path);

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_ERRORS_H_
