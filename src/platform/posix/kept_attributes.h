// What a replaced file keeps of the file it replaces: its owner and group
// as far as this user may set them, its permission bits and its extended
// attributes (ACLs among them); and the mode of a file the tool creates.
#ifndef DIRHEAD_PLATFORM_POSIX_KEPT_ATTRIBUTES_H_
#define DIRHEAD_PLATFORM_POSIX_KEPT_ATTRIBUTES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace dirhead::posix {

struct ExtendedAttribute {
  std::string name;
  std::string value;
};

// Sets the permission bits of `descriptor` to `mode`, through the
// system-call table: 0, or the errno of the failure.
int SetMode(int descriptor, mode_t mode);

// The extended attributes of `name` in `folder` (a descriptor; `walked` is
// the path the walk found it at), read before the temporary exists so that
// running out of memory cannot strand it. They are read through the folder
// held, by its name under /proc/self/fd, so that no swap on the way since
// the walk hands over another file's; only without /proc by `walked`. One
// that vanishes meanwhile is left out; none where the file system keeps
// none or the system has no extended attributes. Fails only for want of
// memory.
std::vector<ExtendedAttribute> ExtendedAttributesOf(int folder,
                                                    const std::string& name,
                                                    const std::string& walked);

// Gives the temporary `descriptor` what the file it replaces (`existing`)
// has: its owner and group as far as the system lets this user (root
// keeps both; another user keeps the group where they belong to it), its
// permission bits (set only where `created`, what the temporary is
// already, differs), and `attributes`. Only a failure other than a refusal
// (a setting the system will not let this user make, or an attribute the
// file system cannot hold) fails: 0, or its errno.
int KeepAttributes(int descriptor, const struct stat& existing,
                   const struct stat& created,
                   const std::vector<ExtendedAttribute>& attributes);

// The mode of a file the tool creates: the mask decides, but the owner can
// always read and write it, since a "COUNT" made read-only would lock
// every later run out.
mode_t CreationMode();

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_KEPT_ATTRIBUTES_H_
