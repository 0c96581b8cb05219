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
#include <vector>

namespace dirhead {
namespace {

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

std::vector<std::wstring>& PendingTemporaries() {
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
  for (const std::wstring& temporary : PendingTemporaries()) {
    DeleteFileW(temporary.c_str());
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void ForgetTemporary(const std::wstring& path) {
  const std::lock_guard<std::mutex> lock(PendingMutex());
  std::vector<std::wstring>& pending = PendingTemporaries();
  const auto found = std::find(pending.begin(), pending.end(), path);
  if (found != pending.end()) {
    pending.erase(found);
  }
}

// --- Errors ----------------------------------------------------------------

IoStatus StatusOf(DWORD error) {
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
IoStatus SystemPath(const std::string& path, std::wstring* wide) {
  if (!IsUsableName(path)) {
    return IoStatus::kBadName;
  }
  std::string separated = path;
  std::replace(separated.begin(), separated.end(), '/', '\\');
  wide->clear();
  if (separated.empty()) {
    return IoStatus::kOk;
  }
  const int length =
      MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                          static_cast<int>(separated.size()), nullptr, 0);
  if (length <= 0) {
    return IoStatus::kBadName;
  }
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                      static_cast<int>(separated.size()), wide->data(), length);
  return IoStatus::kOk;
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

// A pipe by its name, since opening one would take a connection; a device
// name (NUL, CON) by what opening it for its attributes gives.
SpecialKind SpecialKindAt(const std::wstring& path) {
  constexpr std::wstring_view kPipes = L"\\\\.\\pipe\\";
  if (path.size() > kPipes.size() &&
      std::equal(kPipes.begin(), kPipes.end(), path.begin(),
                 [](wchar_t a, wchar_t b) { return a == towlower(b); })) {
    return SpecialKind::kFifo;
  }
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return SpecialKind::kNone;
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR ? SpecialKind::kCharacterDevice
                                : SpecialKind::kNone;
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

// The file a handle has open, links and short names resolved, so that the
// temporary file goes beside the file that actually gets the content.
std::wstring FinalPathOf(HANDLE handle, const std::wstring& fallback) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, final_path.data(), static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return fallback;
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      return final_path;
    }
    final_path.resize(length);
  }
  return fallback;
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

// Creates the temporary file beside `target`; the control handler knows
// of it from the moment it exists. Others may delete it (the handler
// does) but not write it.
IoStatus CreateTemporary(const std::wstring& target, DWORD attributes,
                         std::wstring* path, HANDLE* handle) {
  // A name holds at most 255 characters: the temporary borrows no more of
  // the target's than fits beside its own dot and suffix.
  constexpr std::size_t kMaxName = 255;
  constexpr std::size_t kOwnCharacters = 16;  // "." and ".dirhead-XXXXXX"
  const std::wstring borrowed =
      NameOf(target).substr(0, kMaxName - kOwnCharacters);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *path = FolderOf(target) + L"." + borrowed + L".dirhead-" + UniqueSuffix();
    const std::lock_guard<std::mutex> lock(PendingMutex());
    *handle = CreateFileW(path->c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, attributes, nullptr);
    if (*handle != INVALID_HANDLE_VALUE) {
      PendingTemporaries().push_back(*path);
      return IoStatus::kOk;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      continue;
    }
    if (error == ERROR_DISK_FULL) {
      return IoStatus::kAccessDenied;  // the folder takes no new file
    }
    return StatusOf(error);
  }
  return IoStatus::kOther;
}

}  // namespace

// --- WindowsFileSystem -----------------------------------------------------

WindowsFileSystem::WindowsFileSystem() {
  SetConsoleCtrlHandler(UndoAndEnd, TRUE);
}

WindowsFileSystem::~WindowsFileSystem() {
  while (!files_.empty()) {
    Abandon(files_.begin()->first);
  }
  if (lock_ != nullptr) {
    CloseHandle(lock_);
  }
  SetConsoleCtrlHandler(UndoAndEnd, FALSE);
}

IoStatus WindowsFileSystem::LockWorkingFolder() {
  if (lock_ != nullptr) {
    return IoStatus::kOk;
  }
  // The folder is only looked at, and not kept open: it stays free to be
  // renamed or removed, as on POSIX.
  const HANDLE folder =
      CreateFileW(L".", FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return StatusOf(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = GetFileInformationByHandle(folder, &information);
  const DWORD error = GetLastError();
  CloseHandle(folder);
  if (known == 0) {
    return StatusOf(error);
  }
  // "Global\" reaches the runs of every session, a scheduled one too.
  wchar_t name[64];
  swprintf(name, sizeof name / sizeof name[0],
           L"Global\\dirhead-run-%08lx-%08lx%08lx",
           information.dwVolumeSerialNumber, information.nFileIndexHigh,
           information.nFileIndexLow);
  const HANDLE lock = CreateMutexW(nullptr, FALSE, name);
  if (lock == nullptr) {
    return StatusOf(GetLastError());
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return IoStatus::kLocked;
  }
  lock_ = lock;
  return IoStatus::kOk;
}

PathFacts WindowsFileSystem::Inspect(const std::string& path) {
  std::wstring system_path;
  if (SystemPath(path, &system_path) != IoStatus::kOk) {
    return {};
  }
  if (system_path.empty()) {
    system_path = L".";
  }
  const SpecialKind special = SpecialKindAt(system_path);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && special == SpecialKind::kNone) {
    return {};
  }
  PathFacts facts;
  facts.exists = true;
  facts.special = special;
  if (special != SpecialKind::kNone) {
    return facts;
  }
  facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The same tests OpenForWriting makes: the read-only attribute refuses a
  // file to everyone; a folder must take new files. Links are followed as
  // the opens follow them, so none is left unfollowed.
  facts.read_only =
      !facts.folder && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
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
  if (SystemPath(path, &pattern) != IoStatus::kOk) {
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

IoStatus WindowsFileSystem::OpenForReading(const std::string& path,
                                           FileId* id) {
  std::wstring system_path;
  if (const IoStatus status = SystemPath(path, &system_path);
      status != IoStatus::kOk) {
    return status;
  }
  // Others may go on reading, writing or replacing the file meanwhile, as
  // they may on POSIX.
  const HANDLE handle =
      CreateFileW(system_path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusOf(GetLastError());
  }
  // Only files on a disk are read: a run never waits on a pipe or reads a
  // device that never ends.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return IoStatus::kAccessDenied;
  }
  File file;
  file.handle = handle;
  *id = next_id_++;
  files_.emplace(*id, std::move(file));
  return IoStatus::kOk;
}

IoStatus WindowsFileSystem::Read(FileId id, char* buffer, std::size_t capacity,
                                 std::size_t* count) {
  const File& file = files_.at(id);
  const DWORD wanted = static_cast<DWORD>(
      std::min<std::size_t>(capacity, std::size_t{1} << 30U));
  DWORD got = 0;
  if (ReadFile(file.handle, buffer, wanted, &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      return StatusOf(error);
    }
    got = 0;  // the writing end of a pipe is closed: the data has ended
  }
  *count = got;
  return IoStatus::kOk;
}

IoStatus WindowsFileSystem::OpenForWriting(const std::string& path,
                                           Durability durability, FileId* id) {
  File file;
  file.writing = true;
  file.durability = durability;
  if (const IoStatus status = SystemPath(path, &file.target);
      status != IoStatus::kOk) {
    return status;
  }
  // The read-only attribute refuses the replacement for every user, also
  // where the system would let an administrator write the file anyway.
  const DWORD attributes = GetFileAttributesW(file.target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return IoStatus::kAccessDenied;
  }
  // The rights the replacement will need, asked for now: a folder or a file
  // another program holds without sharing fail here, before anything is
  // created.
  const HANDLE existing =
      CreateFileW(file.target.c_str(), GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  file.attributes = FILE_ATTRIBUTE_NORMAL;
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      return StatusOf(error);
    }
  } else if (const DWORD type = GetFileType(existing); type != FILE_TYPE_DISK) {
    // A device cannot be replaced; a character device is written as it is,
    // a pipe never.
    if (type != FILE_TYPE_CHAR) {
      CloseHandle(existing);
      return IoStatus::kAccessDenied;
    }
    file.handle = existing;
    file.device = true;
    *id = next_id_++;
    files_.emplace(*id, std::move(file));
    return IoStatus::kOk;
  } else {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(existing, &information) != 0 &&
        (information.dwFileAttributes & kKeptAttributes) != 0) {
      file.attributes = information.dwFileAttributes & kKeptAttributes;
    }
    file.target = FinalPathOf(existing, file.target);
    CloseHandle(existing);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const IoStatus status = CreateTemporary(file.target, file.attributes,
                                              &file.temporary, &handle);
      status != IoStatus::kOk) {
    return status;
  }
  file.handle = handle;
  *id = next_id_++;
  files_.emplace(*id, std::move(file));
  return IoStatus::kOk;
}

IoStatus WindowsFileSystem::Write(FileId id, std::string_view bytes) {
  const File& file = files_.at(id);
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 30U));
    DWORD written = 0;
    if (WriteFile(file.handle, bytes.data(), wanted, &written, nullptr) == 0) {
      const DWORD error = GetLastError();
      return file.device ? IoStatus::kDeviceError : StatusOf(error);
    }
    if (written == 0) {
      return file.device ? IoStatus::kDeviceError : IoStatus::kNoSpace;
    }
    bytes.remove_prefix(written);
  }
  return IoStatus::kOk;
}

IoStatus WindowsFileSystem::Close(FileId id) {
  const auto found = files_.find(id);
  if (found == files_.end()) {
    return IoStatus::kOk;
  }
  const File file = std::move(found->second);
  files_.erase(found);
  if (!file.writing) {
    CloseHandle(file.handle);
    return IoStatus::kOk;
  }
  if (file.device) {
    return CloseHandle(file.handle) != 0 ? IoStatus::kOk
                                         : IoStatus::kDeviceError;
  }
  // The new content must be whole on disk before it takes the old one's
  // place; a failed flush or close can be the first sign of a full disk.
  IoStatus status = IoStatus::kOk;
  if (file.durability == Durability::kDurable &&
      FlushFileBuffers(file.handle) == 0) {
    status = StatusOf(GetLastError());
  }
  if (CloseHandle(file.handle) == 0 && status == IoStatus::kOk) {
    status = StatusOf(GetLastError());
  }
  if (status == IoStatus::kOk) {
    const DWORD flags = file.durability == Durability::kDurable
                            ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                            : MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(file.temporary.c_str(), file.target.c_str(), flags) == 0) {
      status = StatusOf(GetLastError());
    }
  }
  if (status != IoStatus::kOk) {
    DeleteFileW(file.temporary.c_str());
  }
  ForgetTemporary(file.temporary);
  return status;
}

void WindowsFileSystem::Abandon(FileId id) noexcept {
  const auto found = files_.find(id);
  if (found == files_.end()) {
    return;
  }
  const File& file = found->second;
  CloseHandle(file.handle);
  if (file.writing && !file.device) {
    DeleteFileW(file.temporary.c_str());
    ForgetTemporary(file.temporary);
  }
  files_.erase(found);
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

}  // namespace

namespace {

IoStatus WriteAll(DWORD standard_handle, std::string_view bytes) {
  const HANDLE output = GetStdHandle(standard_handle);
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 30U));
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), wanted, &written, nullptr) == 0 ||
        written == 0) {
      return IoStatus::kDeviceError;
    }
    bytes.remove_prefix(written);
  }
  return IoStatus::kOk;
}

}  // namespace

IoStatus WindowsConsole::Write(std::string_view bytes) {
  return WriteAll(STD_OUTPUT_HANDLE, bytes);
}

IoStatus WindowsConsole::WriteError(std::string_view bytes) {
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
