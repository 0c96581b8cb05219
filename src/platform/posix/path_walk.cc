#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/system_calls.h"

namespace dirhead::posix {
namespace {

// Names are set with assign, never from a literal: g++ 12 misreads such a
// copy once it is inlined here (-Wrestrict).

// A run writes in a few folders; past this many, paths are walked whole.
constexpr std::size_t kMaxFolders = 64;

// The rule the kernel's protected-symlinks setting applies in shared
// folders, applied everywhere: a link is followed only when it belongs to
// the user running the tool or to root. Anyone who may write a folder could
// otherwise plant a link there and have the tool, perhaps running as root,
// replace, create or read a file of their choosing.
bool MayFollow(const struct stat& link) {
  return link.st_uid == geteuid() || link.st_uid == 0;
}

// The refusal of a link the link rule does not follow: another user's, or
// one with a second name (which another may have made of root's link).
Status ForeignLink(const std::string& path, const struct stat& link) {
  Status refused = Decided(
      path, IoStatus::kAccessDenied,
      MayFollow(link) ? Refusal::kLinkWithOtherNames : Refusal::kForeignLink);
  refused.owner = UserName(link.st_uid);
  return refused;
}

// Walks the names of `rest` on from the folder `walked` holds.
Status WalkNames(const std::string& path, const std::string& rest,
                 bool follow_last, bool look_last, Walked* walked) {
  constexpr int kMaxLinks = 40;
  constexpr int kMaxSwaps = 8;
  std::deque<std::string> names;
  const auto push_front = [&](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = text.find('/', start);
      parts.push_back(text.substr(start, slash - start));
      if (slash == std::string::npos) {
        break;
      }
      start = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  const auto open_folder = [&](const char* where) {
    return Retried([&] {
      return ActiveSystemCalls().open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                                      0);
    });
  };
  push_front(rest);
  int links = 0;
  int swaps = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name.empty() || name == ".") {
      if (last) {
        walked->name.assign(1, '.');
        return {};
      }
      continue;
    }
    // Left to an open that follows no link, by a caller who walks again
    // with a look where that open meets one.
    if (last && !look_last && name != "..") {
      walked->name = name;
      return {};
    }
    struct stat status {};
    if (fstatat(walked->folder.get(), name.c_str(), &status,
                AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        walked->name = name;
        walked->last_known = true;
        walked->last_exists = false;
        return {};
      }
      return SystemFailure(path, errno);
    }
    if (S_ISLNK(status.st_mode) && (!last || follow_last)) {
      if (!MayFollow(status) || status.st_nlink > 1) {
        return ForeignLink(path, status);
      }
      if (++links > kMaxLinks) {
        return SystemFailure(path, ELOOP);
      }
      std::array<char, kMaxPath> link{};
      const ssize_t length = readlinkat(walked->folder.get(), name.c_str(),
                                        link.data(), link.size());
      if (length < 0) {
        return SystemFailure(path, errno);
      }
      if (length == 0 || static_cast<std::size_t>(length) >= link.size()) {
        return Decided(path, IoStatus::kBadName);
      }
      std::string destination(link.data(), static_cast<std::size_t>(length));
      walked->through_link = true;
      if (destination.front() == '/') {
        walked->folder.Reset(open_folder("/"));
        walked->folder_known = false;
        if (walked->folder.get() < 0) {
          return SystemFailure(path, errno);
        }
        walked->folder_path.assign(1, '/');
      }
      // A link at the end names the folder it ends in when it ends in "/".
      push_front(destination);
      continue;
    }
    if (last) {
      if (name == "..") {
        names.emplace_back(".");
      } else {
        walked->name = name;
        walked->last_known = true;
        walked->last_exists = true;
        walked->last = status;
        return {};
      }
    } else if (!S_ISDIR(status.st_mode)) {
      return SystemFailure(path, ENOTDIR);
    }
    OwnedDescriptor next(Retried([&] {
      return ActiveSystemCalls().openat(
          walked->folder.get(), name.c_str(),
          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }));
    if (!next.valid()) {
      // Made a link, or gone, since it was looked at: looked at again.
      if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) &&
          ++swaps <= kMaxSwaps) {
        names.push_front(name);
        continue;
      }
      return SystemFailure(path, errno);
    }
    walked->folder = std::move(next);
    walked->folder_known = false;
    walked->folder_path += name + "/";
  }
  walked->name.assign(1, '.');
  return {};
}

// Puts the folder a walk starts from in `walked`: "/", or the current
// folder, which a walk with `folders` borrows from there, keeping it first.
Status StartFolder(const std::string& path, bool absolute, Walked* walked,
                   FolderCache* folders) {
  const bool kept_here = !absolute && folders != nullptr;
  if (kept_here && folders->Find("", walked)) {
    return {};
  }
  walked->folder.Reset(Retried([&] {
    return ActiveSystemCalls().open(absolute ? "/" : ".",
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!walked->folder.valid()) {
    return SystemFailure(path, errno);
  }
  walked->folder_path.assign(absolute ? 1 : 0, '/');
  walked->through_link = false;
  walked->folder_known = false;
  if (kept_here) {
    folders->Keep("", walked);
  }
  return {};
}

}  // namespace

bool IsUsableName(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || byte == '*' || byte == '?';
  });
}

std::string SystemPath(const std::string& path) {
  std::string system_path = path;
  std::replace(system_path.begin(), system_path.end(), '\\', '/');
  return system_path;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FolderCache::~FolderCache() = default;

bool FolderCache::Find(const std::string& key, Walked* walked) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    return false;
  }
  const Entry& entry = found->second;
  walked->folder = OwnedDescriptor::Borrowed(entry.descriptor.get());
  walked->folder_path = entry.folder_path;
  walked->through_link = entry.through_link;
  walked->folder_known = true;
  walked->folder_device = entry.device;
  walked->folder_inode = entry.inode;
  return true;
}

void FolderCache::Keep(const std::string& key, Walked* walked) {
  struct stat status {};
  if (fstat(walked->folder.get(), &status) != 0) {
    return;
  }
  walked->folder_known = true;
  walked->folder_device = status.st_dev;
  walked->folder_inode = status.st_ino;
  const std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxFolders || entries_.count(key) != 0) {
    return;
  }
  // The entry first, whole: should that run out of memory, the walk still
  // owns its folder.
  Entry& entry = entries_
                     .emplace(key, Entry{OwnedDescriptor(), walked->folder_path,
                                         walked->through_link, status.st_dev,
                                         status.st_ino})
                     .first->second;
  entry.descriptor = std::move(walked->folder);
  walked->folder = OwnedDescriptor::Borrowed(entry.descriptor.get());
}

bool FolderCache::Removed(const std::string& key, int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && status.st_nlink > 0) {
    return false;
  }
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found != entries_.end() && found->second.descriptor.get() == descriptor) {
    retired_.push_back(std::move(found->second.descriptor));
    entries_.erase(found);
  }
  return true;
}

void FolderCache::RetireRelative() {
  const std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->first.empty() || entry->first.front() != '/') {
      retired_.push_back(std::move(entry->second.descriptor));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
}

Status FolderCache::CurrentFolder(OwnedDescriptor* folder) {
  Walked walked;
  if (Status status = StartFolder(".", false, &walked, this); !status.ok()) {
    return status;
  }
  *folder = std::move(walked.folder);
  return {};
}

Status Walk(const std::string& path, const std::string& system_path,
            bool follow_last, Walked* walked, FolderCache* folders,
            bool look_last) {
  if (system_path.empty()) {
    return SystemFailure(path, ENOENT);  // as open("") says
  }
  // A path with no "/" lies in the current folder, which is kept as the
  // folder of "".
  const std::size_t slash = system_path.rfind('/');
  const bool in_folder = slash != std::string::npos;
  if (folders != nullptr && (!in_folder || slash + 1 < system_path.size())) {
    const std::string key =
        in_folder ? system_path.substr(0, slash + 1) : std::string();
    const std::string last =
        in_folder ? system_path.substr(slash + 1) : system_path;
    if (last != "." && last != "..") {
      const bool kept = folders->Find(key, walked);
      if (!kept) {
        if (Status status = key.empty()
                                ? StartFolder(path, false, walked, folders)
                                : Walk(path, key + ".", true, walked, folders);
            !status.ok()) {
          return status;
        }
        if (!key.empty()) {
          folders->Keep(key, walked);
        }
      }
      walked->last_known = false;
      const int folder = walked->folder.get();
      Status status = WalkNames(path, last, follow_last, look_last, walked);
      // Nothing is left in a removed folder: one removed since it was kept
      // is walked anew, once.
      const bool missing = status.ok()
                               ? walked->last_known && !walked->last_exists
                               : status.system_error == ENOENT;
      if (kept && missing && folders->Removed(key, folder)) {
        return Walk(path, system_path, follow_last, walked, folders, look_last);
      }
      return status;
    }
  }
  if (Status status =
          StartFolder(path, system_path.front() == '/', walked, folders);
      !status.ok()) {
    return status;
  }
  walked->last_known = false;
  return WalkNames(path, system_path, follow_last, look_last, walked);
}

Status FinalTarget(const std::string& path, const std::string& system_path,
                   std::string* target) {
  Walked walked;
  if (Status status = Walk(path, system_path, true, &walked); !status.ok()) {
    return status;
  }
  *target = walked.target();
  return {};
}

Status ExamineWriteTarget(const std::string& path, WriteTarget* examined,
                          FolderCache* folders) {
  Walked& walked = examined->walked;
  if (Status status = Walk(path, SystemPath(path), true, &walked, folders);
      !status.ok()) {
    return status;
  }
  examined->target = walked.target();
  const int folder = walked.folder.get();
  const char* name = walked.name.c_str();
  // As the walk found it, a link not followed: one put here since is
  // refused by the opens, and the rename replaces the name, never what a
  // link names.
  if (walked.last_known) {
    examined->exists = walked.last_exists;
    examined->existing = walked.last;
  } else {
    examined->exists =
        fstatat(folder, name, &examined->existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!examined->exists && errno != ENOENT) {
      return SystemFailure(path, errno);
    }
  }
  if (!examined->exists) {
    return {};
  }
  const mode_t mode = examined->existing.st_mode;
  if (S_ISCHR(mode)) {
    return {};
  }
  if (!S_ISREG(mode)) {
    return Decided(path, IoStatus::kAccessDenied, RefusalOf(mode));
  }
  if ((mode & 0222) == 0) {
    return Decided(path, IoStatus::kAccessDenied, Refusal::kReadOnly);
  }
  if (faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
    return SystemFailure(path, errno, Refusal::kNotPermitted);
  }
  return {};
}

}  // namespace dirhead::posix
