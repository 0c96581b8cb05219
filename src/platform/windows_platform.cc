#include "platform/windows_platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace dirhead {
namespace {

// --- System calls ----------------------------------------------------------

WindowsFileCalls g_calls = {
    [](void* handle, void* buffer, unsigned long capacity, unsigned long* count)
        -> int { return ReadFile(handle, buffer, capacity, count, nullptr); },
    [](void* handle, const void* bytes, unsigned long count,
       unsigned long* written) -> int {
      return WriteFile(handle, bytes, count, written, nullptr);
    },
    [](void* handle) -> int { return FlushFileBuffers(handle); },
    [](const wchar_t* from, const wchar_t* to, unsigned long flags) -> int {
      return MoveFileExW(from, to, flags);
    },
    // Others may delete it (the control handler does) but not write it.
    [](const wchar_t* path, unsigned long attributes) -> void* {
      return CreateFileW(path, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, attributes, nullptr);
    },
};

// One call takes at most this much, so that a size always fits a DWORD.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30U;

// --- What Ctrl+C must undo ----------------------------------------------
//
// The console control handler runs on a thread of its own while the run
// goes on, so the temporary files it removes are kept behind a mutex that
// it takes and never gives back: once it has removed them, no new one is
// made and the process ends.

std::mutex& PendingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::wstring>& PendingList() {
  static std::vector<std::wstring> temporaries;
  return temporaries;
}

BOOL WINAPI UndoAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  PendingMutex().lock();
  for (const std::wstring& temporary : PendingList()) {
    DeleteFileW(temporary.c_str());
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void ForgetTemporary(const std::wstring& path) {
  const std::lock_guard<std::mutex> lock(PendingMutex());
  std::vector<std::wstring>& pending = PendingList();
  const auto found = std::find(pending.begin(), pending.end(), path);
  if (found != pending.end()) {
    pending.erase(found);
  }
}

// --- Errors ----------------------------------------------------------------

// The one mapping from what Windows said to what the file layer reports.
IoStatus CodeOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return IoStatus::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return IoStatus::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
      return IoStatus::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PIPE_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return IoStatus::kLocked;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return IoStatus::kNoSpace;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return IoStatus::kDeviceError;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return IoStatus::kBadName;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return IoStatus::kNoMemory;
    default:  // ERROR_TOO_MANY_OPEN_FILES among them
      return IoStatus::kOther;
  }
}

// A failure that this code decided (`error` 0) or that carries the error
// Windows gave.
Status Failure(IoStatus code, DWORD error, const std::string& path,
               Refusal refusal = Refusal::kNone) {
  Status status;
  status.code = code;
  status.system_error = static_cast<int>(error);
  status.path = path;
  status.refusal = refusal;
  return status;
}

Status SystemFailure(DWORD error, const std::string& path,
                     Refusal refusal = Refusal::kNone) {
  return Failure(CodeOf(error), error, path, refusal);
}

// --- Paths -------------------------------------------------------------

bool IsDriveLetter(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Bytes Windows refuses in a name; a colon only names a drive.
bool IsUsableName(const std::string& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto value = static_cast<unsigned char>(path[i]);
    if (value < 0x20 || value == 0x7F) {
      return false;
    }
    switch (path[i]) {
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      case ':':
        if (i != 1 || !IsDriveLetter(path[0])) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// The path as Windows names it: OEM code page bytes made wide, "/" as "\".
// False for a name Windows cannot hold or the code page cannot read.
bool SystemPath(const std::string& path, std::wstring* wide) {
  if (!IsUsableName(path)) {
    return false;
  }
  std::string separated = path;
  std::replace(separated.begin(), separated.end(), '/', '\\');
  wide->clear();
  if (separated.empty()) {
    return true;
  }
  const int length =
      MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                          static_cast<int>(separated.size()), nullptr, 0);
  if (length <= 0) {
    return false;
  }
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                      static_cast<int>(separated.size()), wide->data(), length);
  return true;
}

// A name as the OEM code page spells it; what it cannot spell becomes its
// default character.
std::string OemBytes(const wchar_t* name) {
  const int length =
      WideCharToMultiByte(CP_OEMCP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, name, -1, bytes.data(), length, nullptr,
                      nullptr);
  bytes.resize(static_cast<std::size_t>(length - 1));
  return bytes;
}

// A pipe is told by its name, since opening one would take a connection
// that its server waits for.
bool IsPipeName(const std::wstring& path) {
  constexpr std::wstring_view kPipes = L"\\\\.\\pipe\\";
  return path.size() > kPipes.size() &&
         std::equal(kPipes.begin(), kPipes.end(), path.begin(),
                    [](wchar_t a, wchar_t b) { return a == towlower(b); });
}

// What is at `path`, links followed as the opens follow them; false when
// nothing can be opened there to ask.
bool FollowedAttributes(const std::wstring& path, DWORD* attributes) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (known == 0) {
    return false;
  }
  *attributes = information.dwFileAttributes;
  return true;
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = 0;
  return FollowedAttributes(path, &attributes) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether `path` opens with `access`, as a folder when `folder`; a file
// that another program holds is no less writable for that.
bool Opens(const std::wstring& path, DWORD access, bool folder) {
  const HANDLE handle = CreateFileW(
      path.c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(handle);
  return true;
}

// A device name (NUL, CON) by what opening it for its attributes gives.
bool IsDevice(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR;
}

// The folder part of a path, with its final separator, or "" for the
// current folder of the current drive.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\:");
  return separator == std::wstring::npos ? std::wstring()
                                         : path.substr(0, separator + 1);
}

std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The file a handle has open, links and short names resolved; false when
// Windows cannot say.
bool FinalPathOf(HANDLE handle, std::wstring* final_path) {
  final_path->assign(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, final_path->data(), static_cast<DWORD>(final_path->size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return false;
    }
    if (length < final_path->size()) {
      final_path->resize(length);
      return true;
    }
    final_path->resize(length);
  }
  return false;
}

// The path without the "\\?\" that lets it be long: "\\?\C:\A" is "C:\A",
// "\\?\UNC\host\share" is "\\host\share".
std::wstring WithoutLongPrefix(std::wstring_view path) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kLongNetwork = L"\\\\?\\UNC\\";
  if (path.substr(0, kLongNetwork.size()) == kLongNetwork) {
    return L"\\\\" + std::wstring(path.substr(kLongNetwork.size()));
  }
  if (path.substr(0, kLong.size()) == kLong) {
    return std::wstring(path.substr(kLong.size()));
  }
  return std::wstring(path);
}

// The whole path that `path` spells, its folders by their long names and
// its last name as given; false when Windows cannot say.
bool SpelledPath(const std::wstring& path, std::wstring* spelled) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return false;
  }
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return false;
  }
  full.resize(length);
  const std::wstring folder = FolderOf(full);
  const DWORD long_needed = GetLongPathNameW(folder.c_str(), nullptr, 0);
  if (long_needed == 0) {
    return false;
  }
  std::wstring long_folder(long_needed, L'\0');
  const DWORD long_length =
      GetLongPathNameW(folder.c_str(), long_folder.data(), long_needed);
  if (long_length == 0 || long_length >= long_needed) {
    return false;
  }
  long_folder.resize(long_length);
  *spelled = long_folder + NameOf(full);
  return true;
}

// Six letters or digits that differ from call to call and from process to
// process.
std::wstring UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  constexpr wchar_t kDigits[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kBase = sizeof kDigits / sizeof kDigits[0] - 1;
  unsigned long long seed = GetTickCount64() * 2654435761ULL;
  seed ^= static_cast<unsigned long long>(GetCurrentProcessId()) << 20U;
  seed += counter.fetch_add(1) * 40503ULL;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kDigits[seed % kBase];
    seed /= kBase;
  }
  return suffix;
}

// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// --- Readers and replacements -------------------------------------------

class WindowsReader final : public Reader {
 public:
  explicit WindowsReader(std::string path) : path_(std::move(path)) {}
  ~WindowsReader() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  WindowsReader(const WindowsReader&) = delete;
  WindowsReader& operator=(const WindowsReader&) = delete;

  // Only files on a disk are read: a run never waits on a pipe or reads a
  // device that may never end.
  Status Open() {
    std::wstring system_path;
    if (!SystemPath(path_, &system_path)) {
      return Failure(IoStatus::kBadName, 0, path_);
    }
    if (IsPipeName(system_path)) {
      return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
    }
    // Others may go on reading, writing or replacing the file meanwhile,
    // as they may on POSIX.
    handle_ =
        CreateFileW(system_path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const bool folder = error == ERROR_ACCESS_DENIED && IsFolder(system_path);
      return SystemFailure(error, path_,
                           folder ? Refusal::kFolder : Refusal::kNone);
    }
    switch (GetFileType(handle_)) {
      case FILE_TYPE_DISK:
        return {};
      case FILE_TYPE_CHAR:
        return Failure(IoStatus::kAccessDenied, 0, path_,
                       Refusal::kCharacterDevice);
      case FILE_TYPE_PIPE:
        return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
      default:
        return Failure(IoStatus::kAccessDenied, 0, path_);
    }
  }

  Status Read(char* buffer, std::size_t capacity, std::size_t* count) override {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(capacity, kMaxTransfer));
    DWORD got = 0;
    if (g_calls.read_file(handle_, buffer, wanted, &got) == 0) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
        return SystemFailure(error, path_);
      }
      got = 0;  // the writing end of a pipe is closed: the data has ended
    }
    *count = got;
    return {};
  }

  // Nothing was written, so nothing can be lost at the close.
  Status Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    return {};
  }

 private:
  std::string path_;  // as the caller gave it, for the failures
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class WindowsReplacement final : public Replacement {
 public:
  WindowsReplacement(std::string path, Durability durability)
      : path_(std::move(path)), durability_(durability) {}
  ~WindowsReplacement() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    if (!temporary_.empty()) {
      DeleteFileW(temporary_.c_str());
      ForgetTemporary(temporary_);
    }
  }
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  // Everything is refused that can be before the temporary exists; after
  // that only system calls follow.
  Status Start() {
    if (!SystemPath(path_, &target_)) {
      return Failure(IoStatus::kBadName, 0, path_);
    }
    if (IsPipeName(target_)) {
      return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
    }
    // The read-only attribute refuses the replacement for every user, also
    // where the system would let an administrator write the file anyway.
    if (DWORD attributes = 0; FollowedAttributes(target_, &attributes)) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFolder);
      }
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kReadOnly);
      }
    }
    // The rights the replacement will need, asked for now: a file this
    // user may not write, or that another program holds without sharing,
    // fails here, before anything is created.
    const HANDLE existing =
        CreateFileW(target_.c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED) {
        return SystemFailure(error, path_, Refusal::kNotPermitted);
      }
      if (error != ERROR_FILE_NOT_FOUND) {
        return SystemFailure(error, path_);
      }
      return CreateTemporary(FILE_ATTRIBUTE_NORMAL);
    }
    if (const DWORD type = GetFileType(existing); type != FILE_TYPE_DISK) {
      // A device cannot be replaced; a character device is written as it
      // is, a pipe never.
      if (type != FILE_TYPE_CHAR) {
        CloseHandle(existing);
        return Failure(
            IoStatus::kAccessDenied, 0, path_,
            type == FILE_TYPE_PIPE ? Refusal::kFifo : Refusal::kNone);
      }
      handle_ = existing;
      device_ = true;
      return {};
    }
    DWORD kept = FILE_ATTRIBUTE_NORMAL;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(existing, &information) != 0 &&
        (information.dwFileAttributes & kKeptAttributes) != 0) {
      kept = information.dwFileAttributes & kKeptAttributes;
    }
    // The temporary goes beside the file that actually gets the content,
    // so that a link stays a link.
    std::wstring final_path;
    const bool resolved = FinalPathOf(existing, &final_path);
    CloseHandle(existing);
    if (resolved) {
      target_ = std::move(final_path);
    }
    return CreateTemporary(kept);
  }

  Status Append(std::string_view bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Failure(IoStatus::kOther, 0, path_);  // committed already
    }
    while (!bytes.empty()) {
      const auto wanted =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
      DWORD written = 0;
      if (g_calls.write_file(handle_, bytes.data(), wanted, &written) == 0) {
        const DWORD error = GetLastError();
        return device_ ? Failure(IoStatus::kDeviceError, error, path_)
                       : SystemFailure(error, path_);
      }
      if (written == 0) {
        return Failure(device_ ? IoStatus::kDeviceError : IoStatus::kNoSpace, 0,
                       path_);
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

  Status Sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Failure(IoStatus::kOther, 0, path_);  // committed already
    }
    if (device_ || durability_ == Durability::kScratch || synced_) {
      return {};
    }
    if (g_calls.flush_file_buffers(handle_) == 0) {
      return SystemFailure(GetLastError(), path_);
    }
    synced_ = true;
    return {};
  }

  Status Commit() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Failure(IoStatus::kOther, 0, path_);  // committed already
    }
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (device_) {
      return CloseHandle(handle) != 0
                 ? Status{}
                 : Failure(IoStatus::kDeviceError, GetLastError(), path_);
    }
    // The new content must be whole on disk before it takes the old one's
    // place; a failed flush or close can be the first sign of a full disk.
    DWORD error = 0;
    const bool durable = durability_ == Durability::kDurable;
    if (durable && !synced_ && g_calls.flush_file_buffers(handle) == 0) {
      error = GetLastError();
    }
    if (CloseHandle(handle) == 0 && error == 0) {
      error = GetLastError();
    }
    // Write-through is the only way Windows offers to have the new name on
    // disk too, as there is no flushing a folder.
    const DWORD flags = durable
                            ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                            : MOVEFILE_REPLACE_EXISTING;
    if (error == 0 &&
        g_calls.move_file_ex(temporary_.c_str(), target_.c_str(), flags) == 0) {
      error = GetLastError();
    }
    if (error != 0) {
      DeleteFileW(temporary_.c_str());
    }
    ForgetTemporary(temporary_);
    temporary_.clear();
    return error == 0 ? Status{} : SystemFailure(error, path_);
  }

 private:
  // Creates the temporary file beside target_; the control handler knows
  // of it from the moment it exists.
  Status CreateTemporary(DWORD attributes) {
    // A name holds at most 255 characters: the temporary borrows no more
    // of the target's than fits beside its own dot and suffix.
    constexpr std::size_t kMaxName = 255;
    constexpr std::size_t kOwnCharacters = 16;  // "." and ".dirhead-XXXXXX"
    std::wstring stem = FolderOf(target_);
    stem += L'.';
    stem += NameOf(target_).substr(0, kMaxName - kOwnCharacters);
    stem += L".dirhead-";
    constexpr int kAttempts = 100;
    DWORD error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::wstring temporary = stem;
      temporary += UniqueSuffix();
      const std::lock_guard<std::mutex> lock(PendingMutex());
      // Room for it first: once the file exists, nothing may throw.
      PendingList().reserve(PendingList().size() + 1);
      const HANDLE handle =
          g_calls.create_temporary(temporary.c_str(), attributes);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        temporary_ = std::move(temporary);
        PendingList().push_back(temporary_);
        return {};
      }
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        break;
      }
    }
    // A folder that is full or refuses this user takes no new file; the
    // target itself was never the trouble.
    if (error == ERROR_DISK_FULL || CodeOf(error) == IoStatus::kAccessDenied) {
      return Failure(IoStatus::kAccessDenied, error, path_,
                     Refusal::kFolderTakesNoFile);
    }
    // A new file cannot be missing: its folder is (wine says so of a drive
    // that does not exist).
    if (error == ERROR_FILE_NOT_FOUND) {
      return Failure(IoStatus::kPathNotFound, error, path_);
    }
    return SystemFailure(error, path_);
  }

  std::string path_;  // as the caller gave it, for the failures
  Durability durability_;
  std::wstring target_;  // the file that Commit replaces
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool device_ = false;     // written in place, no temporary file
  bool synced_ = false;     // by Sync: Commit only moves
  std::wstring temporary_;  // the file being written, while it exists
};

}  // namespace

WindowsFileCalls& ActiveWindowsFileCalls() { return g_calls; }

std::vector<std::wstring> PendingTemporaries() {
  const std::lock_guard<std::mutex> lock(PendingMutex());
  return PendingList();
}

// --- WindowsFileSystem -----------------------------------------------------

WindowsFileSystem::WindowsFileSystem() {
  SetConsoleCtrlHandler(UndoAndEnd, TRUE);
}

WindowsFileSystem::~WindowsFileSystem() {
  if (lock_ != nullptr) {
    CloseHandle(lock_);
  }
  SetConsoleCtrlHandler(UndoAndEnd, FALSE);
}

Status WindowsFileSystem::LockWorkingFolder() {
  if (lock_ != nullptr) {
    return {};
  }
  // The folder is only looked at, and not kept open: it stays free to be
  // renamed or removed, as on POSIX.
  const HANDLE folder =
      CreateFileW(L".", FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return SystemFailure(GetLastError(), "");
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = GetFileInformationByHandle(folder, &information);
  const DWORD error = GetLastError();
  CloseHandle(folder);
  if (known == 0) {
    return SystemFailure(error, "");
  }
  // "Global\" reaches the runs of every session, a scheduled one too.
  wchar_t name[64];
  swprintf(name, sizeof name / sizeof name[0],
           L"Global\\dirhead-run-%08lx-%08lx%08lx",
           information.dwVolumeSerialNumber, information.nFileIndexHigh,
           information.nFileIndexLow);
  const HANDLE lock = CreateMutexW(nullptr, FALSE, name);
  if (lock == nullptr) {
    return SystemFailure(GetLastError(), "");
  }
  if (const DWORD found = GetLastError(); found == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return Failure(IoStatus::kLocked, found, "");
  }
  lock_ = lock;
  return {};
}

PathKind WindowsFileSystem::KindOf(const std::string& path) {
  std::wstring system_path;
  if (!SystemPath(path, &system_path) || system_path.empty() ||
      IsPipeName(system_path)) {
    return PathKind::kOther;
  }
  // The name itself is looked at, not what a link at its end names.
  const HANDLE handle = CreateFileW(
      system_path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? PathKind::kMissing
               : PathKind::kOther;
  }
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY |
                              FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DEVICE;
  BY_HANDLE_FILE_INFORMATION information{};
  std::wstring final_path;
  const bool ordinary = GetFileType(handle) == FILE_TYPE_DISK &&
                        GetFileInformationByHandle(handle, &information) != 0 &&
                        (information.dwFileAttributes & kNotAFile) == 0 &&
                        FinalPathOf(handle, &final_path);
  CloseHandle(handle);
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
// name is on disk.
void WindowsFileSystem::SyncFolders() noexcept {}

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
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(OemBytes(found.cFileName));
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return names;
}

// The objects are made before their handles, so that running out of
// memory cannot strand a handle or a temporary file.
Status WindowsFileSystem::OpenForReading(const std::string& path,
                                         std::unique_ptr<Reader>* reader) {
  auto file = std::make_unique<WindowsReader>(path);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *reader = std::move(file);
  return {};
}

Status WindowsFileSystem::Replace(const std::string& path,
                                  Durability durability,
                                  std::unique_ptr<Replacement>* replacement) {
  auto file = std::make_unique<WindowsReplacement>(path, durability);
  if (Status status = file->Start(); !status.ok()) {
    return status;
  }
  *replacement = std::move(file);
  return {};
}

// --- WindowsConsole ----------------------------------------------------------

namespace {

bool IsConsole(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

// Shift, Ctrl, Alt and the lock keys alone are no key press.
bool IsModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

Status WriteAll(DWORD standard_handle, std::string_view bytes) {
  const HANDLE output = GetStdHandle(standard_handle);
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), wanted, &written, nullptr) == 0) {
      return Failure(IoStatus::kDeviceError, GetLastError(), "");
    }
    if (written == 0) {
      return Failure(IoStatus::kDeviceError, 0, "");
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status WindowsConsole::Write(std::string_view bytes) {
  return WriteAll(STD_OUTPUT_HANDLE, bytes);
}

Status WindowsConsole::WriteError(std::string_view bytes) {
  return WriteAll(STD_ERROR_HANDLE, bytes);
}

void WindowsConsole::ClearScreen() {
  // Only a console has a screen; redirected output gets nothing.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == 0) {
    return;
  }
  const DWORD cells =
      static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
  FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(output, home);
}

bool WindowsConsole::IsTerminal() {
  return IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE);
}

bool WindowsConsole::OutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

void WindowsConsole::WaitForKey() {
  // Long enough for keys still in flight to arrive and be discarded.
  Sleep(200);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  // Console input events are read as they are, never echoed.
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (ReadConsoleInputW(input, &record, 1, &read) == 0 || read == 0) {
      return;
    }
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

// --- WindowsClock ------------------------------------------------------------

std::chrono::year_month_day WindowsClock::Today() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return std::chrono::year_month_day{std::chrono::year{local.wYear},
                                     std::chrono::month{local.wMonth},
                                     std::chrono::day{local.wDay}};
}

}  // namespace dirhead
