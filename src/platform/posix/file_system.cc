#include "platform/posix/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/reading.h"
#include "platform/posix/scratch_file.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_calls.h"

namespace dirhead {

using posix::Decided;
using posix::ExamineWriteTarget;
using posix::Failure;
using posix::FinalTarget;
using posix::GroupName;
using posix::IsUsableName;
using posix::OwnedDescriptor;
using posix::PosixReader;
using posix::PosixScratch;
using posix::Retried;
using posix::StatusOf;
using posix::SystemFailure;
using posix::SystemPath;
using posix::UserName;
using posix::Walk;
using posix::Walked;
using posix::WriteTarget;

PosixFileSystem::PosixFileSystem() : replacements_(&folders_, &releaser_) {
  posix::OpenStandardDescriptors();
  posix::InstallStopHandlers();
}

PosixFileSystem::~PosixFileSystem() {
  replacements_.DropAll();
  (void)SyncFolders();
  ReleaseLock();
}

void PosixFileSystem::SetReleasingThreads(int threads) noexcept {
  releaser_.SetThreads(threads);
}

Status PosixFileSystem::Replace(const std::string& path, Durability durability,
                                std::unique_ptr<Replacement>* replacement) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  return replacements_.Replace(path, durability, replacement);
}

Status PosixFileSystem::LockWorkingFolder() { return lock_.Take(&folders_); }

Status PosixFileSystem::ProbeLock() { return lock_.Probe(&folders_); }

void PosixFileSystem::ReleaseLock() noexcept { lock_.Release(); }

Status PosixFileSystem::SyncAll(std::span<Replacement* const> files,
                                std::size_t* failed) {
  Status status;
  if (files.size() >= kOneSyncForGroupsOf &&
      replacements_.SyncTogether(files, failed, &status)) {
    return status;
  }
  return FileSystem::SyncAll(files, failed);
}

Status PosixFileSystem::SyncFolders() { return replacements_.SyncFolders(); }

Status PosixFileSystem::OpenForReading(const std::string& path,
                                       std::unique_ptr<Reader>* reader) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  auto file = std::make_unique<PosixReader>(path, &folders_);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

Status PosixFileSystem::ProbeReplace(const std::string& path) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  WriteTarget examined;
  if (Status status = ExamineWriteTarget(path, &examined, &folders_);
      !status.ok()) {
    return status;
  }
  const int folder = examined.walked.folder.get();
  if (examined.exists && S_ISCHR(examined.existing.st_mode)) {
    if (faccessat(folder, examined.walked.name.c_str(), W_OK, AT_EACCESS) !=
        0) {
      return SystemFailure(path, errno, Refusal::kNotPermitted);
    }
    return {};
  }
  // The temporary needs a folder that takes a new file.
  if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return Failure(path, StatusOf(errno), errno, Refusal::kFolderTakesNoFile);
  }
  return {};
}

Status PosixFileSystem::OpenScratch(const std::string& path,
                                    std::unique_ptr<ScratchFile>* scratch) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  auto file = std::make_unique<PosixScratch>(path, &folders_, &releaser_,
                                             &replacements_);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *scratch = std::move(file);
  return {};
}

Status PosixFileSystem::EnterFolder(const std::string& path) {
  if (!IsUsableName(path)) {
    return Decided(path, IoStatus::kBadName);
  }
  // The link rule holds here too: a folder link another user planted
  // would take every later write elsewhere.
  Walked walked;
  if (Status status = Walk(path, SystemPath(path), true, &walked);
      !status.ok()) {
    return status;
  }
#ifdef O_PATH
  constexpr int kLookOnly = O_PATH;  // search permission is enough
#else
  constexpr int kLookOnly = O_RDONLY;
#endif
  const OwnedDescriptor folder(Retried([&] {
    return posix::ActiveSystemCalls().openat(
        walked.folder.get(), walked.name.c_str(),
        kLookOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  }));
  if (folder.get() < 0 || fchdir(folder.get()) != 0) {
    const int error = errno;
    return SystemFailure(
        path, error, error == EACCES ? Refusal::kNotPermitted : Refusal::kNone);
  }
  folders_.RetireRelative();
  return {};
}

PathKind PosixFileSystem::KindOf(const std::string& path) {
  Walked walked;
  const Status status = Walk(path, SystemPath(path), false, &walked, &folders_);
  if (!status.ok()) {
    return status.system_error == ENOENT ? PathKind::kMissing
                                         : PathKind::kOther;
  }
  struct stat found {};
  if (walked.last_known) {
    if (!walked.last_exists) {
      return walked.through_link ? PathKind::kOther : PathKind::kMissing;
    }
    found = walked.last;
  } else if (fstatat(walked.folder.get(), walked.name.c_str(), &found,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && !walked.through_link ? PathKind::kMissing
                                                   : PathKind::kOther;
  }
  // A file reached through a folder's link is no file named directly, and
  // one with a second name may be a file the run writes ("COUNT", written
  // in place) under another name.
  return S_ISREG(found.st_mode) && found.st_nlink == 1 && !walked.through_link
             ? PathKind::kFile
             : PathKind::kOther;
}

bool PosixFileSystem::MayReadBefore(const std::string& listing,
                                    std::span<const std::string> written) {
  if (!listing.empty() && KindInKeptFolder(listing) != PathKind::kFile) {
    return false;
  }
  for (const std::string& path : written) {
    if (KindInKeptFolder(path) == PathKind::kOther) {
      return false;
    }
  }
  return true;
}

// The run asks this of every listing and header, from several threads:
// where the folder is kept, its name is looked at there with one call, and
// nothing is walked.
PathKind PosixFileSystem::KindInKeptFolder(const std::string& path) {
  const std::string system_path = SystemPath(path);
  const std::size_t slash = system_path.rfind('/');
  const std::string key = slash == std::string::npos
                              ? std::string()
                              : system_path.substr(0, slash + 1);
  const char* name =
      system_path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  Walked walked;
  if (*name == '\0' || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0 || !folders_.Find(key, &walked)) {
    return KindOf(path);
  }
  struct stat found {};
  if (fstatat(walked.folder.get(), name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    // Missing, perhaps as its folder is gone since it was kept: walked.
    return KindOf(path);
  }
  return S_ISREG(found.st_mode) && found.st_nlink == 1 && !walked.through_link
             ? PathKind::kFile
             : PathKind::kOther;
}

PathFacts PosixFileSystem::Inspect(const std::string& path) {
  const std::string system_path = path.empty() ? "." : SystemPath(path);
  // Links are followed as the opens follow them, so that the facts are
  // those of what the run met: a link it refused is described itself.
  std::string target;
  const Status followed = FinalTarget(path, system_path, &target);
  PathFacts facts;
  if (followed.refusal == Refusal::kForeignLink ||
      followed.refusal == Refusal::kLinkWithOtherNames) {
    facts.exists = true;
    return facts;
  }
  struct stat status {};
  if (!followed.ok() || lstat(target.c_str(), &status) != 0) {
    return {};
  }
  facts.exists = true;
  facts.folder = S_ISDIR(status.st_mode);
  // The same tests Replace makes: a file with no write bit is read-only
  // even for root; a folder must take new files.
  const bool read_only = !facts.folder && (status.st_mode & 0222) == 0;
  const int wanted = facts.folder ? W_OK | X_OK : W_OK;
  int access = EACCES;
  if (!read_only) {
    access = faccessat(AT_FDCWD, target.c_str(), wanted, AT_EACCESS) == 0
                 ? 0
                 : errno;
  }
  facts.writable = access == 0;
  // Who else may, by the bits, where the bits are what refused this user
  // (not a read-only file system, nor an immutable file): a folder takes
  // a new file from whoever may write and search it.
  if (access == EACCES) {
    const mode_t owner_bits = facts.folder ? S_IWUSR | S_IXUSR : S_IWUSR;
    const mode_t group_bits = facts.folder ? S_IWGRP | S_IXGRP : S_IWGRP;
    if ((status.st_mode & owner_bits) == owner_bits) {
      facts.writing_owner = UserName(status.st_uid);
    }
    if ((status.st_mode & group_bits) == group_bits) {
      facts.writing_group = GroupName(status.st_gid);
    }
  }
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

}  // namespace dirhead
