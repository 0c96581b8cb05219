#include "platform/posix_platform.h"
#include "platform/posix_system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace dirhead {
namespace {

// --- System calls --------------------------------------------------------

int OpenPath(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

SystemCalls g_system_calls = {OpenPath, read,     write,  fsync,
                              rename,   mkostemp, fchmod, flock};

// Repeats a call that a signal interrupted before it did anything.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

// Waits until a descriptor that was set non-blocking (an inherited
// standard output, say) is ready for `events`; false when polling fails.
bool AwaitReady(int descriptor, short events) {
  pollfd ready = {descriptor, events, 0};
  return Retried([&] { return poll(&ready, 1, -1); }) > 0;
}

// Writes all of `bytes`, waiting out a non-blocking descriptor that is
// full. 0, or the errno of the failure; a write that takes nothing gives
// ENOSPC.
int WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        g_system_calls.write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) {
      return ENOSPC;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if ((error != EAGAIN && error != EWOULDBLOCK) ||
        !AwaitReady(descriptor, POLLOUT)) {
      return error;
    }
  }
  return 0;
}

// Clears O_NONBLOCK, which the open set only so that it could not hang.
void MakeBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    (void)fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// --- What a signal must undo -------------------------------------------
//
// A run stopped by SIGINT, SIGTERM or SIGHUP must leave no temporary file
// and no terminal without echo. The handler may only use what is safe in a
// signal handler, so the paths live in fixed buffers.

// Enough for every header file the run writes ahead, and "COUNT".
constexpr std::size_t kMaxTemporaries = 72;
constexpr std::size_t kMaxPath = 4096;

struct PendingTemporary {
  volatile std::sig_atomic_t in_use = 0;
  std::array<char, kMaxPath> path{};
};
std::array<PendingTemporary, kMaxTemporaries> g_temporaries;

volatile std::sig_atomic_t g_terminal_saved = 0;
termios g_saved_terminal{};

// The thread whose held signals guard the table above; a signal that
// lands on another thread is passed on to it.
pthread_t g_main_thread{};
volatile std::sig_atomic_t g_main_thread_known = 0;

void UndoAndDie(int signal_number) {
  if (g_main_thread_known != 0 &&
      pthread_equal(pthread_self(), g_main_thread) == 0) {
    const int saved_errno = errno;
    pthread_kill(g_main_thread, signal_number);
    errno = saved_errno;
    return;
  }
  for (PendingTemporary& temporary : g_temporaries) {
    if (temporary.in_use != 0) {
      unlink(temporary.path.data());
    }
  }
  if (g_terminal_saved != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Runs `change` with the undoing signals held back, so the handler never
// sees a half-written entry.
template <typename Change>
void WithSignalsHeld(Change change) {
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  change();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool RememberTemporary(const std::string& path) {
  if (path.size() >= kMaxPath) {
    return false;
  }
  bool remembered = false;
  WithSignalsHeld([&] {
    for (PendingTemporary& temporary : g_temporaries) {
      if (temporary.in_use == 0) {
        std::memcpy(temporary.path.data(), path.c_str(), path.size() + 1);
        temporary.in_use = 1;
        remembered = true;
        return;
      }
    }
  });
  return remembered;
}

void ForgetTemporary(const std::string& path) {
  WithSignalsHeld([&] {
    for (PendingTemporary& temporary : g_temporaries) {
      if (temporary.in_use != 0 && path == temporary.path.data()) {
        temporary.in_use = 0;
        return;
      }
    }
  });
}

// --- Paths -------------------------------------------------------------

// Control bytes and wildcards are no part of a usable name.
bool IsUsableName(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || byte == '*' || byte == '?';
  });
}

// Listing prefixes carried over from other systems use backslashes.
std::string SystemPath(const std::string& path) {
  std::string system_path = path;
  std::replace(system_path.begin(), system_path.end(), '\\', '/');
  return system_path;
}

// The folder part of a path, with its final "/", or "" for the current
// folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.empty() ? "." : path.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

// --- Errors --------------------------------------------------------------

IoStatus StatusOf(int error) {
  switch (error) {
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
    default:
      return IoStatus::kOther;
  }
}

// A missing file in an existing folder is a missing file; otherwise it is
// the folder that is missing.
IoStatus MissingFileStatus(const std::string& path) {
  return IsFolder(FolderOf(path)) ? IoStatus::kFileNotFound
                                  : IoStatus::kPathNotFound;
}

// The rule the kernel's protected-symlinks setting applies in shared
// folders, applied everywhere: a link is followed only when it belongs to
// the user running the tool or to root. Anyone who may write a folder could
// otherwise plant a link there and have the tool, perhaps running as root,
// replace, create or read a file of their choosing.
bool MayFollow(const struct stat& link) {
  return link.st_uid == geteuid() || link.st_uid == 0;
}

// Follows symbolic links to the file they finally name, so that a link
// stays a link and its target gets the new content. A link that may not
// be followed gives kAccessDenied, and its status in `*refused_link`.
IoStatus FinalTarget(const std::string& path, std::string* target,
                     struct stat* refused_link = nullptr) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = current;
      return IoStatus::kOk;
    }
    if (!MayFollow(status)) {
      if (refused_link != nullptr) {
        *refused_link = status;
      }
      return IoStatus::kAccessDenied;
    }
    std::array<char, kMaxPath> link{};
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
      return length < 0 ? StatusOf(errno) : IoStatus::kBadName;
    }
    const std::string destination(link.data(),
                                  static_cast<std::size_t>(length));
    if (destination.front() == '/') {
      current = destination;
    } else {
      current = FolderOf(current).append(destination);
    }
  }
  return IoStatus::kPathNotFound;
}

// Opens `path` without following a link in its last part and without
// waiting for a pipe's other end, and checks on the open file what kind it
// is: a FIFO or a socket would hang the run or never end, and a block
// device must never be written. -1 with errno, or EACCES for a refused
// kind.
int OpenKind(const std::string& path, int flags, bool (*allowed)(mode_t)) {
  const int descriptor = Retried([&] {
    return g_system_calls.open(
        path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
        0);
  });
  if (descriptor < 0) {
    struct stat status {};
    if (errno == ENXIO && lstat(path.c_str(), &status) == 0 &&
        S_ISSOCK(status.st_mode)) {
      errno = EACCES;  // a socket, not a device without its hardware
    }
    return -1;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return -1;
  }
  if (!allowed(status.st_mode)) {
    close(descriptor);
    errno = EACCES;
    return -1;
  }
  MakeBlocking(descriptor);
  return descriptor;
}

SpecialKind SpecialKindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return SpecialKind::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return SpecialKind::kSocket;
  }
  if (S_ISCHR(mode)) {
    return SpecialKind::kCharacterDevice;
  }
  if (S_ISBLK(mode)) {
    return SpecialKind::kBlockDevice;
  }
  return SpecialKind::kNone;
}

// The user's name, or their number where the system knows no name.
std::string UserName(uid_t user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

// Only regular files are read: a device such as /dev/zero never ends.
bool IsReadable(mode_t mode) { return S_ISREG(mode); }

// Character devices (/dev/null, a terminal) are written in place.
bool IsWritableInPlace(mode_t mode) { return S_ISCHR(mode); }

// Creates the temporary file from its "XXXXXX" pattern; the signal handler
// knows of it from the moment it exists.
IoStatus CreateTemporary(std::string* path, int* descriptor) {
  IoStatus status = IoStatus::kOk;
  const std::size_t random_part = path->size() - 6;
  WithSignalsHeld([&] {
    *descriptor = Retried([&] {
      path->replace(random_part, 6, "XXXXXX");
      return g_system_calls.mkostemp(path->data(), O_CLOEXEC);
    });
    if (*descriptor < 0) {
      const int error = errno;
      if (error == ENOSPC || error == EDQUOT) {
        status = IoStatus::kAccessDenied;  // the folder takes no new file
      } else {
        status = StatusOf(error);
      }
    } else if (!RememberTemporary(*path)) {
      close(*descriptor);
      unlink(path->c_str());
      status = IoStatus::kOther;
    }
  });
  return status;
}

// The mask decides the rest, but the owner can always read and write what
// the tool created: a "COUNT" made read-only would lock every later run out.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return (0666 & ~mask) | 0600;
}

// ".<name>.dirhead-XXXXXX" beside the target, with the borrowed name cut so
// that the temporary's name fits wherever the target's does, and its whole
// path wherever the target's does: a target in a deep folder has a long
// path and a short name, which the temporary's fixed part would outgrow.
std::string TemporaryPattern(const std::string& target) {
  constexpr std::string_view kSuffix = ".dirhead-XXXXXX";
  const std::string folder = FolderOf(target);
  long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) {
    name_max = NAME_MAX;
  }
  const long fixed_length = 1 + static_cast<long>(kSuffix.size());
  const long path_room = static_cast<long>(kMaxPath) - 1 -
                         static_cast<long>(folder.size()) - fixed_length;
  const auto room = static_cast<std::size_t>(
      std::max<long>(0, std::min(name_max - fixed_length, path_room)));
  return folder + "." + NameOf(target).substr(0, room) + std::string(kSuffix);
}

IoStatus CloseDescriptor(int descriptor) {
  if (close(descriptor) != 0 && errno != EINTR) {
    return StatusOf(errno);
  }
  return IoStatus::kOk;
}

// --- What a replacement keeps --------------------------------------------

struct ExtendedAttribute {
  std::string name;
  std::string value;
};

IoStatus SetMode(int descriptor, mode_t mode) {
  return Retried([&] { return g_system_calls.fchmod(descriptor, mode); }) == 0
             ? IoStatus::kOk
             : StatusOf(errno);
}

// The extended attributes of `path`, ACLs among them, read before the
// temporary exists so that running out of memory cannot strand it. One
// that vanishes meanwhile is left out.
std::vector<ExtendedAttribute> ExtendedAttributesOf(const std::string& path) {
  std::vector<ExtendedAttribute> attributes;
#ifdef __linux__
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
  (void)path;
#endif
  return attributes;
}

// The system will not let this user set the attribute, or the file system
// cannot hold it: the replacement goes on without it.
bool IsRefusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EINVAL || error == E2BIG ||
         error == ERANGE;
}

// Gives the temporary what the file it replaces has: its owner and group
// as far as the system lets this user (root keeps both; another user keeps
// the group where they belong to it), its permission bits, and its
// extended attributes. Only a failure other than a refusal fails.
IoStatus KeepAttributes(int descriptor, const struct stat& existing,
                        const std::vector<ExtendedAttribute>& attributes) {
  if (Retried([&] {
        return fchown(descriptor, existing.st_uid, existing.st_gid);
      }) != 0) {
    (void)Retried([&] {
      return fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid);
    });
  }
  // After the owner: a change of owner may clear mode bits.
  if (const IoStatus status = SetMode(descriptor, existing.st_mode & 0777);
      status != IoStatus::kOk) {
    return status;
  }
#ifdef __linux__
  // After the mode: an ACL sets the group bits of the mode to its mask.
  for (const ExtendedAttribute& attribute : attributes) {
    if (Retried([&] {
          return fsetxattr(descriptor, attribute.name.c_str(),
                           attribute.value.data(), attribute.value.size(), 0);
        }) != 0 &&
        !IsRefusal(errno)) {
      return StatusOf(errno);
    }
  }
#else
  (void)attributes;
#endif
  return IoStatus::kOk;
}

bool Rename(const std::string& from, const std::string& to) {
  return Retried([&] {
           return g_system_calls.rename(from.c_str(), to.c_str());
         }) == 0;
}

void SyncFolder(const std::string& target) {
  const std::string folder = FolderOf(target);
  const int descriptor = Retried([&] {
    return g_system_calls.open(folder.empty() ? "." : folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (descriptor >= 0) {
    // The rename is in place either way; this only hastens it to disk.
    (void)Retried([&] { return g_system_calls.fsync(descriptor); });
    close(descriptor);
  }
}

// A closed descriptor 0, 1 or 2 would be handed to the first file opened,
// and the progress lines would land inside it. It gets /dev/null, opened
// for reading only, so that writing to a closed output still fails.
void OpenStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower ones are open, so the lowest free descriptor is this one.
    if (open("/dev/null", O_RDONLY) != descriptor) {
      _exit(1);  // nowhere safe to write anything, not even a report
    }
  }
}

}  // namespace

SystemCalls& ActiveSystemCalls() { return g_system_calls; }

// --- PosixFileSystem -------------------------------------------------------

PosixFileSystem::PosixFileSystem() {
  OpenStandardDescriptors();
  g_main_thread = pthread_self();
  g_main_thread_known = 1;
  struct sigaction action {};
  action.sa_handler = UndoAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // One ignored from the start (nohup, a scheduler) stays ignored: the
    // run was asked to go on through it.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  // A closed pipe or a file size limit becomes an error report, not a
  // silent death that leaves a temporary file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

PosixFileSystem::~PosixFileSystem() {
  while (!files_.empty()) {
    Abandon(files_.begin()->first);
  }
  SyncFolders();
  if (lock_descriptor_ >= 0) {
    close(lock_descriptor_);
  }
}

IoStatus PosixFileSystem::LockWorkingFolder() {
  if (lock_descriptor_ >= 0) {
    return IoStatus::kOk;
  }
  const int descriptor = Retried([] {
    return g_system_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (descriptor < 0) {
    return StatusOf(errno);
  }
  if (Retried([&] {
        return g_system_calls.flock(descriptor, LOCK_EX | LOCK_NB);
      }) != 0) {
    const int error = errno;
    close(descriptor);
    if (error == EWOULDBLOCK) {
      return IoStatus::kLocked;  // some process holds the lock
    }
    // The file system cannot lock (NFS without its lock service, one that
    // has no flock): the run goes on unlocked, as runs there always did,
    // rather than never running at all.
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
        error == EINVAL) {
      return IoStatus::kOk;
    }
    return StatusOf(error);
  }
  lock_descriptor_ = descriptor;
  return IoStatus::kOk;
}

// The entry exists before the descriptor or the temporary does, so that
// running out of memory cannot leave one that nobody knows of.
template <typename Start>
IoStatus PosixFileSystem::AddFile(Start start, FileId* id) {
  // The number is taken with the entry: other threads open files too.
  FileId new_id = 0;
  std::map<FileId, File>::iterator entry;
  {
    const std::lock_guard lock(mutex_);
    new_id = next_id_++;
    entry = files_.try_emplace(new_id).first;
  }
  auto drop = [&] {
    const std::lock_guard lock(mutex_);
    files_.erase(entry);
  };
  IoStatus status = IoStatus::kOther;
  try {
    status = start(&entry->second);
  } catch (...) {
    drop();
    throw;
  }
  if (status != IoStatus::kOk) {
    drop();
    return status;
  }
  *id = new_id;
  return IoStatus::kOk;
}

PosixFileSystem::File& PosixFileSystem::Entry(FileId id) {
  const std::lock_guard lock(mutex_);
  return files_.at(id);
}

IoStatus PosixFileSystem::OpenForReading(const std::string& path, FileId* id) {
  return AddFile([&](File* file) { return StartReading(path, file); }, id);
}

IoStatus PosixFileSystem::StartReading(const std::string& path, File* file) {
  if (!IsUsableName(path)) {
    return IoStatus::kBadName;
  }
  std::string target;
  if (const IoStatus status = FinalTarget(SystemPath(path), &target);
      status != IoStatus::kOk) {
    return status;
  }
  file->descriptor = OpenKind(target, O_RDONLY, IsReadable);
  if (file->descriptor < 0) {
    const int error = errno;
    return error == ENOENT ? MissingFileStatus(target) : StatusOf(error);
  }
  return IoStatus::kOk;
}

IoStatus PosixFileSystem::Read(FileId id, char* buffer, std::size_t capacity,
                               std::size_t* count) {
  const File& file = Entry(id);
  for (;;) {
    const ssize_t got = g_system_calls.read(file.descriptor, buffer, capacity);
    if (got >= 0) {
      *count = static_cast<std::size_t>(got);
      return IoStatus::kOk;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if ((error != EAGAIN && error != EWOULDBLOCK) ||
        !AwaitReady(file.descriptor, POLLIN)) {
      return StatusOf(error);
    }
  }
}

IoStatus PosixFileSystem::OpenForWriting(const std::string& path,
                                         Durability durability, FileId* id) {
  return AddFile(
      [&](File* file) { return StartWriting(path, durability, file); }, id);
}

// Everything that can run out of memory happens before the temporary is
// created; after that only system calls follow.
IoStatus PosixFileSystem::StartWriting(const std::string& path,
                                       Durability durability, File* file) {
  if (!IsUsableName(path)) {
    return IoStatus::kBadName;
  }
  file->writing = true;
  file->durability = durability;
  if (const IoStatus status = FinalTarget(SystemPath(path), &file->target);
      status != IoStatus::kOk) {
    return status;
  }

  // Not followed: a link put here since FinalTarget is refused below, and
  // the rename replaces the name, never what a link names.
  struct stat existing {};
  const bool exists = lstat(file->target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) {
    return StatusOf(errno);
  }
  if (exists && S_ISCHR(existing.st_mode)) {
    // A character device cannot be replaced; it is written as it is.
    file->descriptor = OpenKind(file->target, O_WRONLY, IsWritableInPlace);
    if (file->descriptor < 0) {
      return StatusOf(errno);
    }
    file->device = true;
    return IoStatus::kOk;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    return IoStatus::kAccessDenied;  // a folder, FIFO, socket, block device
  }
  if (exists) {
    // Write permission for nobody marks a read-only file, also for root,
    // who would otherwise replace it; the access check catches files this
    // user may not write and immutable ones.
    if ((existing.st_mode & 0222) == 0) {
      return IoStatus::kAccessDenied;
    }
    if (faccessat(AT_FDCWD, file->target.c_str(), W_OK, AT_EACCESS) != 0) {
      return StatusOf(errno);
    }
  }
  const std::vector<ExtendedAttribute> attributes =
      exists ? ExtendedAttributesOf(file->target)
             : std::vector<ExtendedAttribute>();
  file->temporary = TemporaryPattern(file->target);
  if (file->temporary.size() >= kMaxPath) {
    return IoStatus::kBadName;
  }
  if (const IoStatus status =
          CreateTemporary(&file->temporary, &file->descriptor);
      status != IoStatus::kOk) {
    return status;
  }
  const IoStatus status =
      exists ? KeepAttributes(file->descriptor, existing, attributes)
             : SetMode(file->descriptor, CreationMode());
  if (status != IoStatus::kOk) {
    close(file->descriptor);
    unlink(file->temporary.c_str());
    ForgetTemporary(file->temporary);
    return status;
  }
  return IoStatus::kOk;
}

IoStatus PosixFileSystem::Write(FileId id, std::string_view bytes) {
  const File& file = Entry(id);
  const int error = WriteAll(file.descriptor, bytes);
  if (error == 0) {
    return IoStatus::kOk;
  }
  return file.device ? IoStatus::kDeviceError : StatusOf(error);
}

IoStatus PosixFileSystem::Close(FileId id) {
  File file;
  {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(id);
    if (found == files_.end()) {
      return IoStatus::kOk;
    }
    file = std::move(found->second);
    files_.erase(found);
  }
  if (!file.writing) {
    close(file.descriptor);
    return IoStatus::kOk;
  }
  if (file.device) {
    return CloseDescriptor(file.descriptor) == IoStatus::kOk
               ? IoStatus::kOk
               : IoStatus::kDeviceError;
  }
  // The new content must be whole on disk before it takes the old one's
  // place; a failed sync or close can be the first sign of a full disk.
  IoStatus status = IoStatus::kOk;
  if (file.durability == Durability::kDurable && !file.synced &&
      Retried([&] { return g_system_calls.fsync(file.descriptor); }) != 0) {
    status = StatusOf(errno);
    close(file.descriptor);
  } else {
    status = CloseDescriptor(file.descriptor);
  }
  if (status == IoStatus::kOk && !Rename(file.temporary, file.target)) {
    status = StatusOf(errno);
  }
  if (status != IoStatus::kOk) {
    unlink(file.temporary.c_str());
    ForgetTemporary(file.temporary);
    return status;
  }
  ForgetTemporary(file.temporary);
  if (file.synced) {
    unsynced_folders_.insert(FolderOf(file.target));
  } else if (file.durability == Durability::kDurable) {
    SyncFolder(file.target);
  }
  return IoStatus::kOk;
}

void PosixFileSystem::Abandon(FileId id) noexcept {
  File file;
  {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(id);
    if (found == files_.end()) {
      return;
    }
    file = std::move(found->second);
    files_.erase(found);
  }
  close(file.descriptor);
  if (file.writing && !file.device) {
    unlink(file.temporary.c_str());
    ForgetTemporary(file.temporary);
  }
}

PathKind PosixFileSystem::KindOf(const std::string& path) {
  struct stat status {};
  if (lstat(SystemPath(path).c_str(), &status) != 0) {
    return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
  }
  return S_ISREG(status.st_mode) ? PathKind::kFile : PathKind::kOther;
}

IoStatus PosixFileSystem::Sync(std::span<const FileId> ids,
                               std::size_t* synced) {
  *synced = 0;
  auto needs_sync = [](const File& file) {
    return file.writing && !file.device && !file.synced &&
           file.durability == Durability::kDurable;
  };
#ifdef SYNC_FILE_RANGE_WRITE
  // Writing starts for every file before the first wait, so that the file
  // system can put them all in one commit.
  for (const FileId id : ids) {
    const File& file = Entry(id);
    if (needs_sync(file)) {
      (void)sync_file_range(file.descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
#endif
  for (const FileId id : ids) {
    File& file = Entry(id);
    if (needs_sync(file)) {
      if (Retried([&] { return g_system_calls.fsync(file.descriptor); }) != 0) {
        return StatusOf(errno);
      }
      file.synced = true;
    }
    ++*synced;
  }
  return IoStatus::kOk;
}

void PosixFileSystem::SyncFolders() noexcept {
  for (const std::string& folder : unsynced_folders_) {
    SyncFolder(folder);
  }
  unsynced_folders_.clear();
}

PathFacts PosixFileSystem::Inspect(const std::string& path) {
  const std::string system_path = path.empty() ? "." : SystemPath(path);
  // Links are followed as the opens follow them, so that the facts are
  // those of what the run met: a link it refused is described itself.
  std::string target;
  struct stat refused_link {};
  const IoStatus followed = FinalTarget(system_path, &target, &refused_link);
  PathFacts facts;
  if (followed == IoStatus::kAccessDenied) {
    facts.exists = true;
    facts.unfollowed_link_owner = UserName(refused_link.st_uid);
    return facts;
  }
  struct stat status {};
  if (followed != IoStatus::kOk || lstat(target.c_str(), &status) != 0) {
    return {};
  }
  facts.exists = true;
  facts.folder = S_ISDIR(status.st_mode);
  facts.special = SpecialKindOf(status.st_mode);
  // The same tests OpenForWriting makes: a file with no write bit is
  // read-only even for root; a folder must take new files.
  facts.read_only = !facts.folder && (status.st_mode & 0222) == 0;
  const int wanted = facts.folder ? W_OK | X_OK : W_OK;
  facts.writable =
      faccessat(AT_FDCWD, target.c_str(), wanted, AT_EACCESS) == 0 &&
      !facts.read_only;
  return facts;
}

std::vector<std::string> PosixFileSystem::FolderNames(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(
      opendir(path.empty() ? "." : SystemPath(path).c_str()), closedir);
  if (folder == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

// --- PosixConsole ------------------------------------------------------------

IoStatus PosixConsole::Write(std::string_view bytes) {
  return WriteAll(STDOUT_FILENO, bytes) == 0 ? IoStatus::kOk
                                             : IoStatus::kDeviceError;
}

IoStatus PosixConsole::WriteError(std::string_view bytes) {
  return WriteAll(STDERR_FILENO, bytes) == 0 ? IoStatus::kOk
                                             : IoStatus::kDeviceError;
}

void PosixConsole::ClearScreen() {
  // Through the terminal itself: the standard output, redirected or not,
  // gets nothing.
  const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    return;
  }
  constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
  // A screen left uncleared is no failure of the run.
  (void)WriteAll(terminal, kHomeAndClear);
  close(terminal);
}

bool PosixConsole::IsTerminal() {
  return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

bool PosixConsole::OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void PosixConsole::WaitForKey() {
  // Long enough for keys still in flight to arrive and be discarded.
  const timespec pause = {0, 200'000'000};
  nanosleep(&pause, nullptr);
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  g_saved_terminal = saved;
  g_terminal_saved = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  g_terminal_saved = 0;
}

// --- PosixClock --------------------------------------------------------------

std::chrono::year_month_day PosixClock::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace dirhead
