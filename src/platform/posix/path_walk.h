// Paths walked a name at a time from folder descriptors, never through a
// link the kernel follows by itself: a symbolic link anywhere on a path, a
// folder's too, is followed only when it belongs to this user or to root
// and has one name. The folders walked are kept open, so that a folder
// checked once stays the folder used.
#ifndef DIRHEAD_PLATFORM_POSIX_PATH_WALK_H_
#define DIRHEAD_PLATFORM_POSIX_PATH_WALK_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"

namespace dirhead::posix {

// Whether `path` holds no control byte and no wildcard ('*', '?'): a path
// that does is no usable name (kBadName).
bool IsUsableName(const std::string& path);

// `path` with every backslash made a "/": listing prefixes carried over
// from other systems use backslashes.
std::string SystemPath(const std::string& path);

// The folder part of `path`, with its final "/", or "" for the current
// folder.
std::string FolderOf(const std::string& path);

// The last name of `path`.
std::string NameOf(const std::string& path);

// Where a path leads, found a name at a time from folder descriptors.
struct Walked {
  OwnedDescriptor folder;  // the folder that holds `name`
  std::string
      folder_path;   // the folders walked, each real: "" or ending in "/"
  std::string name;  // the last name, "." for a folder itself
  bool through_link = false;  // a link was followed on the way
  // What `name` is in `folder`, a link not followed, as the walk looked
  // at it: known unless `name` is ".".
  bool last_known = false;
  bool last_exists = false;
  struct stat last {};
  // The folder's device and inode, where a walk already knew them.
  bool folder_known = false;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  // The path as walked, links resolved.
  std::string target() const { return folder_path + name; }
};

// The folders walked before, each by the folder part of a path as given
// ("lists/"; "" for the current folder, where relative walks start), held
// open for the file system's life with what the walk
// found, so that a path is walked from its folder and not again from the
// start: the folder checked once stays the folder used, which no later
// swap on the way to it can redirect. A descriptor handed out is never
// closed before the cache ends, since another thread may be using it; a
// folder since removed is retired and walked anew, and the folders of
// relative paths are retired when the current folder changes. Safe to use
// from several threads at once.
class FolderCache {
 public:
  FolderCache() = default;
  // Closes every folder it kept.
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Sets `walked` to the folder kept for `key`, borrowed; false when none
  // is kept.
  bool Find(const std::string& key, Walked* walked);

  // Keeps the folder `walked` reached for `key`, where there is room (64
  // folders): the walk then only borrows it. Either way the walk learns
  // the folder's device and inode, unless it cannot be looked at.
  void Keep(const std::string& key, Walked* walked);

  // Whether the folder kept for `key` as `descriptor` has been removed
  // since, which a name missing from it may mean: then it is retired, to
  // be walked anew.
  bool Removed(const std::string& key, int descriptor);

  // The current folder changed: relative paths lead elsewhere now.
  void RetireRelative();

  // Puts in `*folder` the current folder that relative walks start from,
  // kept here first when it is not: borrowed, open until the cache ends
  // (owned where there was no room to keep it). A folder that cannot be
  // opened fails with its errno.
  Status CurrentFolder(OwnedDescriptor* folder);

 private:
  struct Entry {
    OwnedDescriptor descriptor;
    std::string folder_path;
    bool through_link;
    dev_t device;
    ino_t inode;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // Folders no longer handed out, still open: a walk may hold them yet.
  std::vector<OwnedDescriptor> retired_;
};

// Walks `path` (the caller's, for the statuses; `system_path` with "/"
// between names) a name at a time, each folder opened relative to the one
// before without following a link, so that no link is met but those
// judged here and no swap between a look and an open redirects the walk.
// Every link met, a folder's as well as the last name's (unless
// `follow_last` is false), is followed only when it belongs to this user
// or to root and has one name (else kAccessDenied, kForeignLink or
// kLinkWithOtherNames, with the link's owner), by reading it and walking what
// it says. The last name need not exist; without `look_last` it is not looked
// at (the caller opens it without following a link, and walks again with a look
// where that open meets one). With `folders`, the folder part of the path is
// walked once and kept, and only the last name is walked from it after;
// a relative walk starts from the current folder kept there.
Status Walk(const std::string& path, const std::string& system_path,
            bool follow_last, Walked* walked, FolderCache* folders = nullptr,
            bool look_last = true);

// Follows the links of `system_path` (the caller's `path`) to the file
// they finally name, under the link rule for every link on the way, so
// that a link stays a link and its target gets the new content.
Status FinalTarget(const std::string& path, const std::string& system_path,
                   std::string* target);

// What a replacement or a scratch file is about to write: the file the
// path finally names, the folder it is in, and what is there now.
struct WriteTarget {
  Walked walked;
  std::string target;  // walked.target()
  struct stat existing {};
  bool exists = false;
};

// Walks to what writing `path` would write, and refuses what may not be
// written, without changing anything: a link that may not be followed, a
// missing or unusable folder, anything but a regular file or a character
// device (kAccessDenied with its kind), a file whose permission bits let
// nobody write it (also for root, who would otherwise replace it:
// kReadOnly) and one this user may not write or that is immutable
// (kNotPermitted, with the errno of the access check).
Status ExamineWriteTarget(const std::string& path, WriteTarget* examined,
                          FolderCache* folders);

}  // namespace dirhead::posix

#endif  // DIRHEAD_PLATFORM_POSIX_PATH_WALK_H_
