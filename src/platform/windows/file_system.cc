#include "platform/windows/file_system.h"

#include <new>
#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/handle.h"
#include "platform/windows/paths.h"
#include "platform/windows/reading.h"
#include "platform/windows/replacement.h"
#include "platform/windows/scratch_file.h"
#include "platform/windows/win32.h"

namespace dirhead {
namespace {

using windows::Failure;
using windows::FinalPathOf;
using windows::FolderSearch;
using windows::FollowedAttributes;
using windows::Handle;
using windows::IsPipeName;
using windows::OemBytes;
using windows::SpelledPath;
using windows::SystemFailure;
using windows::SystemPath;
using windows::WithoutLongPrefix;

// Whether `path` opens with `access`, as a folder when `folder`; a file
// that another program holds is no less writable for that.
bool Opens(const std::wstring& path, DWORD access, bool folder) {
  const Handle handle(CreateFileW(
      path.c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
  if (!handle.valid()) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  return true;
}

// A device name (NUL, CON) by what opening it for its attributes gives.
bool IsDevice(const std::wstring& path) {
  const Handle handle(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && GetFileType(handle.get()) == FILE_TYPE_CHAR;
}

}  // namespace

WindowsFileSystem::WindowsFileSystem() = default;

WindowsFileSystem::~WindowsFileSystem() = default;

Status WindowsFileSystem::LockWorkingFolder() { return lock_.Take(); }

Status WindowsFileSystem::ProbeLock() { return lock_.Probe(); }

void WindowsFileSystem::ReleaseLock() noexcept { lock_.Release(); }

Status WindowsFileSystem::EnterFolder(const std::string& path) {
  std::wstring system_path;
  if (!SystemPath(path, &system_path)) {
    return Failure(IoStatus::kBadName, 0, path);
  }
  if (system_path.empty()) {
    return {};  // the current folder already
  }
  if (SetCurrentDirectoryW(system_path.c_str()) != 0) {
    return {};
  }
  // Windows says a missing folder is a missing file, and a file given as a
  // folder is no folder.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY) {
    return Failure(IoStatus::kPathNotFound, error, path);
  }
  return SystemFailure(error, path);
}

PathKind WindowsFileSystem::KindOf(const std::string& path) {
  std::wstring system_path;
  if (!SystemPath(path, &system_path) || system_path.empty() ||
      IsPipeName(system_path)) {
    return PathKind::kOther;
  }
  std::wstring final_path;
  bool ordinary = false;
  {
    // The name itself is looked at, not what a link at its end names.
    const Handle handle(CreateFileW(
        system_path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? PathKind::kMissing
                 : PathKind::kOther;
    }
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY |
                                FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE;
    BY_HANDLE_FILE_INFORMATION information{};
    // A file of several names may be "COUNT", which is rewritten in place,
    // under another: what the run writes to one, the other holds.
    ordinary = GetFileType(handle.get()) == FILE_TYPE_DISK &&
               GetFileInformationByHandle(handle.get(), &information) != 0 &&
               (information.dwFileAttributes & kNotAFile) == 0 &&
               information.nNumberOfLinks == 1 &&
               FinalPathOf(handle.get(), &final_path);
  }
  // A folder on the way may be a junction or a link, and the last name a
  // short one: then the file has another name, which the run would not
  // know for the same file. Names are compared as the file system compares
  // them, in any letter case.
  std::wstring spelled;
  if (!ordinary || !SpelledPath(system_path, &spelled)) {
    return PathKind::kOther;
  }
  const std::wstring found = WithoutLongPrefix(final_path);
  const std::wstring named = WithoutLongPrefix(spelled);
  return CompareStringOrdinal(found.data(), static_cast<int>(found.size()),
                              named.data(), static_cast<int>(named.size()),
                              TRUE) == CSTR_EQUAL
             ? PathKind::kFile
             : PathKind::kOther;
}

// NTFS offers no flush of a folder alone, and none is needed: a durable
// Commit moves its file with write-through, which returns only once the new
// name is on disk, so a group that was synced and then committed file by
// file leaves no folder to sync.
Status WindowsFileSystem::SyncFolders() { return {}; }

PathFacts WindowsFileSystem::Inspect(const std::string& path) {
  std::wstring system_path;
  if (!SystemPath(path, &system_path)) {
    return {};
  }
  if (system_path.empty()) {
    system_path = L".";
  }
  PathFacts facts;
  // A pipe or a device is there, and is no file to replace.
  if (IsPipeName(system_path) || IsDevice(system_path)) {
    facts.exists = true;
    return facts;
  }
  DWORD attributes = 0;
  if (!FollowedAttributes(system_path, &attributes)) {
    return {};
  }
  facts.exists = true;
  facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The same tests Replace makes: the read-only attribute refuses a file to
  // everyone; a folder must take new files. Links are followed as the opens
  // follow them.
  if (facts.folder) {
    facts.writable = Opens(system_path, FILE_ADD_FILE, true);
  } else {
    facts.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
                     Opens(system_path, GENERIC_WRITE | DELETE, false);
  }
  return facts;
}

std::vector<std::string> WindowsFileSystem::FolderNames(
    const std::string& path) {
  std::vector<std::string> names;
  std::wstring pattern;
  if (!SystemPath(path, &pattern)) {
    return names;
  }
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const FolderSearch search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch,
                                             nullptr, 0));
  if (!search.valid()) {
    return names;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(OemBytes(found.cFileName));
    }
  } while (FindNextFileW(search.get(), &found) != 0);
  return names;
}

// The objects are made before their handles, so that running out of
// memory cannot strand a handle or a temporary file.
Status WindowsFileSystem::OpenForReading(const std::string& path,
                                         std::unique_ptr<Reader>* reader) {
  auto file = std::make_unique<windows::WindowsReader>(path);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

Status WindowsFileSystem::Replace(const std::string& path,
                                  Durability durability,
                                  std::unique_ptr<Replacement>* replacement) {
  auto file = std::make_unique<windows::WindowsReplacement>(path, durability);
  if (Status status = file->Start(false); !status.ok()) {
    return status;
  }
  // A set that cannot grow for want of memory only skips the sweep.
  try {
    if (const std::wstring folder = file->TemporaryFolder(); !folder.empty()) {
      sweep_.SweepOnce(folder);
    }
  } catch (const std::bad_alloc&) {
  }
  *replacement = std::move(file);
  return {};
}

Status WindowsFileSystem::ProbeReplace(const std::string& path) {
  return windows::WindowsReplacement(path, Durability::kDurable).Start(true);
}

Status WindowsFileSystem::OpenScratch(const std::string& path,
                                      std::unique_ptr<ScratchFile>* scratch) {
  auto file = std::make_unique<windows::WindowsScratch>(path);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *scratch = std::move(file);
  return {};
}

}  // namespace dirhead
