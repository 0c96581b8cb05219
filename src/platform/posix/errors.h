// The system's errors in the run's terms: the one mapping of errno onto
// IoStatus, the statuses the POSIX platform returns, what a refused file
// is, and the names of the users and groups a refusal names.
#ifndef DIRHEAD_PLATFORM_POSIX_ERRORS_H_
#define DIRHEAD_PLATFORM_POSIX_ERRORS_H_

#include <sys/types.h>

#include <string>

#include "platform/platform.h"

namespace dirhead::posix {

// What the run makes of errno `error`: kOther for any it does not tell
// apart.
IoStatus StatusOf(int error);

// A failure of `code` with the system's `error` (0 for none) at `path`, as
// the caller gave it.
Status Failure(const std::string& path, IoStatus code, int error,
               Refusal refusal = Refusal::kNone);

// A failure the system reported with `error`: what the call found out
// about a refusal is kept only when the error is one (kAccessDenied).
Status SystemFailure(const std::string& path, int error,
                     Refusal refusal = Refusal::kNone);

// A failure the platform decided by itself: no system error behind it.
Status Decided(const std::string& path, IoStatus code,
               Refusal refusal = Refusal::kNone);

// What a refused file of `mode` is, when it is not a regular file
// (kNone for one).
Refusal RefusalOf(mode_t mode);

// The user's name, or their number where the system knows no name. Fails
// only for want of memory.
std::string UserName(uid_t user);

// The group's name, or its number where the system knows no name, however
// many members it has. Fails only for want of memory.
std::string GroupName(gid_t group);

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_ERRORS_H_
