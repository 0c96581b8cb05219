/*
 * Turns errno values and file modes into the statuses the POSIX platform returns. SystemFailure
 * and Decided both end in Failure, which fills in the fields: the first classifies the errno, the
 * second passes 0 for it. Nothing here reads the global errno, so callers pass the value they
 * saved. The name lookups use the reentrant calls with buffers of their own and fall back to the
 * number in decimal.
 */
#include "platform/posix/errors.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace dirhead::posix {

IoStatus StatusOf(int error) {
  switch (error) {
    // ENOENT gives kPathNotFound even when only the last name is missing; kFileNotFound is left to
    // a caller that can tell.
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return IoStatus::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return IoStatus::kAccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return IoStatus::kLocked;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return IoStatus::kNoSpace;
    case EIO:
    case ENXIO:
      return IoStatus::kDeviceError;
    case ENAMETOOLONG:
      return IoStatus::kBadName;
    case ENOMEM:
      return IoStatus::kNoMemory;
    case EMFILE:
    case ENFILE:
      return IoStatus::kNoDescriptor;
    default:
      return IoStatus::kOther;
  }
}

Status Failure(const std::string& path, IoStatus code, int error,
               Refusal refusal) {
  Status status;
  status.code = code;
  status.system_error = error;
  status.path = path;
  status.refusal = refusal;
  return status;
}

Status SystemFailure(const std::string& path, int error, Refusal refusal) {
  // With kNotPermitted passed in, EROFS keeps it, while ENOSPC becomes kNoSpace with kNone.
  const IoStatus code = StatusOf(error);
  return Failure(path, code, error,
                 code == IoStatus::kAccessDenied ? refusal : Refusal::kNone);
}

Status Decided(const std::string& path, IoStatus code, Refusal refusal) {
  return Failure(path, code, 0, refusal);
}

Refusal RefusalOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return Refusal::kFolder;
  }
  if (S_ISFIFO(mode)) {
    return Refusal::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return Refusal::kSocket;
  }
  if (S_ISCHR(mode)) {
    return Refusal::kCharacterDevice;
  }
  if (S_ISBLK(mode)) {
    return Refusal::kBlockDevice;
  }
  // A symbolic link's own mode ends here too.
  return Refusal::kNone;
}

std::string UserName(uid_t user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user gives 0 with `found` null, so both are tested. An entry too large for the
  // buffer gives the number.
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

// A group of many members needs a larger buffer than the system suggests.
std::string GroupName(gid_t group) {
  const long suggested = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(
      static_cast<std::size_t>(suggested > 0 ? suggested : 16384));
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int error =
        getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr) {
      return found->gr_name;
    }
    // Tested before doubling: from 16384, six doublings reach 1048576, which is still tried once.
    if (error != ERANGE || buffer.size() >= kLargest) {
      return std::to_string(group);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace dirhead::posix
