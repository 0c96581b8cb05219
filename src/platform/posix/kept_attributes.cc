#include "platform/posix/kept_attributes.h"

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {
namespace {

// The system will not let this user set the attribute, or the file system
// cannot hold it: the replacement goes on without it.
bool IsRefusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EINVAL || error == E2BIG ||
         error == ERANGE;
}

}  // namespace

int SetMode(int descriptor, mode_t mode) {
  return Retried(
             [&] { return ActiveSystemCalls().fchmod(descriptor, mode); }) == 0
             ? 0
             : errno;
}

std::vector<ExtendedAttribute> ExtendedAttributesOf(int folder,
                                                    const std::string& name,
                                                    const std::string& walked) {
  std::vector<ExtendedAttribute> attributes;
#ifdef __linux__
  static const bool kProcMounted = [] {
    struct stat proc {};
    return stat("/proc/self/fd", &proc) == 0;
  }();
  const std::string through_folder =
      "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  const std::string& path = kProcMounted ? through_folder : walked;
  std::string names;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the list may grow
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) {
      return attributes;  // none, or none that this file system keeps
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    names.clear();
    if (errno != ERANGE) {
      break;
    }
  }
  // The names follow each other, each ended by a NUL.
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.c_str() + start);
    start += name.size() + 1;
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
      continue;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got =
        lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) {
      continue;
    }
    value.resize(static_cast<std::size_t>(got));
    attributes.push_back({name, std::move(value)});
  }
#else
  // No extended attributes to keep on this system.
  (void)folder;
  (void)name;
  (void)walked;
#endif
  return attributes;
}

int KeepAttributes(int descriptor, const struct stat& existing,
                   const struct stat& created,
                   const std::vector<ExtendedAttribute>& attributes) {
  if ((existing.st_uid != created.st_uid ||
       existing.st_gid != created.st_gid) &&
      Retried([&] {
        return ActiveSystemCalls().fchown(descriptor, existing.st_uid,
                                          existing.st_gid);
      }) != 0) {
    // The group alone, where the owner may not be given: a refusal of
    // this too leaves the temporary this user's, as the system decides.
    (void)Retried([&] {
      return ActiveSystemCalls().fchown(descriptor, static_cast<uid_t>(-1),
                                        existing.st_gid);
    });
  }
  // After the owner: a change of owner may clear mode bits. The bits
  // already right (a file of this user's at the mode a new one gets) are
  // left alone.
  if ((created.st_mode & 07777) != (existing.st_mode & 0777) ||
      existing.st_uid != created.st_uid || existing.st_gid != created.st_gid) {
    if (const int error = SetMode(descriptor, existing.st_mode & 0777);
        error != 0) {
      return error;
    }
  }
  // After the mode: an ACL sets the group bits of the mode to its mask.
  for (const ExtendedAttribute& attribute : attributes) {
    if (Retried([&] {
          return ActiveSystemCalls().fsetxattr(
              descriptor, attribute.name.c_str(), attribute.value.data(),
              attribute.value.size(), 0);
        }) != 0 &&
        !IsRefusal(errno)) {
      return errno;
    }
  }
  return 0;
}

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return (0666 & ~mask) | 0600;
}

}  // namespace dirhead::posix
