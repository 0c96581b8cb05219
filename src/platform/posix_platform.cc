#include "platform/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

namespace dirhead {
namespace {

// --- What a signal must undo -------------------------------------------
//
// A run stopped by SIGINT, SIGTERM or SIGHUP must leave no temporary file
// and no terminal without echo. The handler may only use what is safe in a
// signal handler, so the paths live in fixed buffers.

constexpr std::size_t kMaxTemporaries = 4;
constexpr std::size_t kMaxPath = 4096;

struct PendingTemporary {
  volatile std::sig_atomic_t in_use = 0;
  std::array<char, kMaxPath> path{};
};
std::array<PendingTemporary, kMaxTemporaries> g_temporaries;

volatile std::sig_atomic_t g_terminal_saved = 0;
termios g_saved_terminal{};

void UndoAndDie(int signal_number) {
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
  sigprocmask(SIG_BLOCK, &held, &previous);
  change();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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

// Follows symbolic links to the file they finally name, so that a link
// stays a link and its target gets the new content.
IoStatus FinalTarget(const std::string& path, std::string* target) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = current;
      return IoStatus::kOk;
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

// Creates the temporary file from its "XXXXXX" pattern; the signal handler
// knows of it from the moment it exists.
IoStatus CreateTemporary(std::string* path, int* descriptor) {
  IoStatus status = IoStatus::kOk;
  WithSignalsHeld([&] {
    *descriptor = mkostemp(path->data(), O_CLOEXEC);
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
// that the temporary's name fits wherever the target's does.
std::string TemporaryPattern(const std::string& target) {
  constexpr std::string_view kSuffix = ".dirhead-XXXXXX";
  const std::string folder = FolderOf(target);
  long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) {
    name_max = NAME_MAX;
  }
  const auto room = static_cast<std::size_t>(
      std::max<long>(0, name_max - 1 - static_cast<long>(kSuffix.size())));
  return folder + "." + NameOf(target).substr(0, room) + std::string(kSuffix);
}

IoStatus CloseDescriptor(int descriptor) {
  if (close(descriptor) != 0 && errno != EINTR) {
    return StatusOf(errno);
  }
  return IoStatus::kOk;
}

void SyncFolder(const std::string& target) {
  const std::string folder = FolderOf(target);
  const int descriptor = open(folder.empty() ? "." : folder.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    // The rename is in place either way; this only hastens it to disk.
    (void)fsync(descriptor);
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

// --- PosixFileSystem -------------------------------------------------------

PosixFileSystem::PosixFileSystem() {
  OpenStandardDescriptors();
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
}

IoStatus PosixFileSystem::OpenForReading(const std::string& path, FileId* id) {
  if (!IsUsableName(path)) {
    return IoStatus::kBadName;
  }
  const std::string system_path = SystemPath(path);
  const int descriptor = open(system_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return MissingFileStatus(system_path);
    }
    return StatusOf(error);
  }
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(descriptor);
    return IoStatus::kAccessDenied;
  }
  File file;
  file.descriptor = descriptor;
  *id = next_id_++;
  files_.emplace(*id, std::move(file));
  return IoStatus::kOk;
}

IoStatus PosixFileSystem::Read(FileId id, char* buffer, std::size_t capacity,
                               std::size_t* count) {
  const File& file = files_.at(id);
  for (;;) {
    const ssize_t got = read(file.descriptor, buffer, capacity);
    if (got >= 0) {
      *count = static_cast<std::size_t>(got);
      return IoStatus::kOk;
    }
    if (errno != EINTR) {
      return StatusOf(errno);
    }
  }
}

IoStatus PosixFileSystem::OpenForWriting(const std::string& path,
                                         Durability durability, FileId* id) {
  if (!IsUsableName(path)) {
    return IoStatus::kBadName;
  }
  File file;
  file.writing = true;
  file.durability = durability;
  if (const IoStatus status = FinalTarget(SystemPath(path), &file.target);
      status != IoStatus::kOk) {
    return status;
  }

  struct stat existing {};
  const bool exists = stat(file.target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) {
    return StatusOf(errno);
  }
  if (exists && S_ISDIR(existing.st_mode)) {
    return IoStatus::kAccessDenied;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced; it is written as it is.
    file.descriptor =
        open(file.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file.descriptor < 0) {
      return StatusOf(errno);
    }
    file.device = true;
  } else {
    if (exists) {
      // Write permission for nobody marks a read-only file, also for root,
      // who would otherwise replace it; the access check catches files this
      // user may not write and immutable ones.
      if ((existing.st_mode & 0222) == 0) {
        return IoStatus::kAccessDenied;
      }
      if (faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0) {
        return StatusOf(errno);
      }
    }
    file.temporary = TemporaryPattern(file.target);
    if (file.temporary.size() >= kMaxPath) {
      return IoStatus::kBadName;
    }
    if (const IoStatus status =
            CreateTemporary(&file.temporary, &file.descriptor);
        status != IoStatus::kOk) {
      return status;
    }
    const mode_t mode = exists ? (existing.st_mode & 0777) : CreationMode();
    if (fchmod(file.descriptor, mode) != 0) {
      const IoStatus status = StatusOf(errno);
      close(file.descriptor);
      unlink(file.temporary.c_str());
      ForgetTemporary(file.temporary);
      return status;
    }
  }
  *id = next_id_++;
  files_.emplace(*id, std::move(file));
  return IoStatus::kOk;
}

IoStatus PosixFileSystem::Write(FileId id, std::string_view bytes) {
  const File& file = files_.at(id);
  while (!bytes.empty()) {
    const ssize_t written = write(file.descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (file.device) {
        return IoStatus::kDeviceError;
      }
      return written == 0 ? IoStatus::kNoSpace : StatusOf(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return IoStatus::kOk;
}

IoStatus PosixFileSystem::Close(FileId id) {
  const auto found = files_.find(id);
  if (found == files_.end()) {
    return IoStatus::kOk;
  }
  const File file = std::move(found->second);
  files_.erase(found);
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
  if (file.durability == Durability::kDurable && fsync(file.descriptor) != 0) {
    status = StatusOf(errno);
    close(file.descriptor);
  } else {
    status = CloseDescriptor(file.descriptor);
  }
  if (status == IoStatus::kOk &&
      rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    status = StatusOf(errno);
  }
  if (status != IoStatus::kOk) {
    unlink(file.temporary.c_str());
    ForgetTemporary(file.temporary);
    return status;
  }
  ForgetTemporary(file.temporary);
  if (file.durability == Durability::kDurable) {
    SyncFolder(file.target);
  }
  return IoStatus::kOk;
}

void PosixFileSystem::Abandon(FileId id) noexcept {
  const auto found = files_.find(id);
  if (found == files_.end()) {
    return;
  }
  const File& file = found->second;
  close(file.descriptor);
  if (file.writing && !file.device) {
    unlink(file.temporary.c_str());
    ForgetTemporary(file.temporary);
  }
  files_.erase(found);
}

// --- PosixConsole ------------------------------------------------------------

IoStatus PosixConsole::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return IoStatus::kDeviceError;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return IoStatus::kOk;
}

void PosixConsole::ClearScreen() {
  // Through the terminal itself: the standard output, redirected or not,
  // gets nothing.
  const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    return;
  }
  constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
  (void)write(terminal, kHomeAndClear.data(), kHomeAndClear.size());
  close(terminal);
}

bool PosixConsole::IsTerminal() {
  return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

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
