#include "platform/windows/file_system.h"

#include "platform/windows/errors.h"
#include "platform/windows/handle.h"
#include "platform/windows/kept_attributes.h"
#include "platform/windows/paths.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/win32.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dirhead {
using namespace windows;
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

std::vector<std::wstring>& PendingList() {
  static std::vector<std::wstring> temporaries;
  return temporaries;
}

// What the standard error is told of a stop, after the event's name: kept
// in a fixed buffer, so that the handler needs no memory, behind a flag
// that both sides hold only while they copy.
constexpr std::size_t kMaxStopNote = 1024;
// The line's room beyond the note: "dirhead: stopped by ", the longest
// event's name, "; " and the line end.
constexpr std::size_t kStopLineRoom = 64;
struct StopNote {
  std::atomic_flag busy;
  std::size_t size = 0;
  char bytes[kMaxStopNote] = {};
};
StopNote g_stop_note;

void HoldStopNote() noexcept {
  while (g_stop_note.busy.test_and_set(std::memory_order_acquire)) {
    YieldProcessor();
  }
}

void ReleaseStopNote() noexcept {
  g_stop_note.busy.clear(std::memory_order_release);
}

const char* EventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return nullptr;
  }
}

// "dirhead: stopped by <event>[; <note>]" and a line end, in `line`;
// returns its length.
std::size_t StopLine(const char* event_name,
                     char (&line)[kMaxStopNote + kStopLineRoom]) noexcept {
  std::size_t length = 0;
  const auto add = [&](const char* bytes, std::size_t count) {
    count = std::min(count, sizeof line - length);
    std::memcpy(line + length, bytes, count);
    length += count;
  };
  constexpr std::string_view kStopped = "dirhead: stopped by ";
  add(kStopped.data(), kStopped.size());
  add(event_name, std::strlen(event_name));
  HoldStopNote();
  if (g_stop_note.size > 0) {
    add("; ", 2);
    add(g_stop_note.bytes, g_stop_note.size);
  }
  ReleaseStopNote();
  // LF, as every line dirhead writes to the standard error ends.
  add("\n", 1);
  return length;
}

BOOL WINAPI UndoAndEnd(DWORD event) {
  const char* event_name = EventName(event);
  if (event_name == nullptr) {
    return FALSE;
  }
  PendingMutex().lock();
  for (const std::wstring& temporary : PendingList()) {
    DeleteFileW(temporary.c_str());
  }
  // After the undoing, so that whoever reads it finds the folder as the
  // run leaves it.
  char line[kMaxStopNote + kStopLineRoom];
  const std::size_t length = StopLine(event_name, line);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length),
            &written, nullptr);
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

// --- Who wrote a temporary -----------------------------------------------
//
// A temporary's name carries its writer's process id and start time, so
// that a later run can tell one whose writer has ended (killed outright,
// with no handler to remove it) from one a live run is writing: a process
// id alone comes round again.

// When `process` started, as GetProcessTimes tells it; 0 when it cannot.
unsigned long long StartTimeOf(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
    return 0;
  }
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32U) |
         created.dwLowDateTime;
}

unsigned long long OwnStartTime() {
  static const unsigned long long kStart = StartTimeOf(GetCurrentProcess());
  return kStart;
}

constexpr std::wstring_view kTemporaryMark = L".dirhead-";
constexpr std::size_t kPidDigits = 8;
constexpr std::size_t kStartDigits = 16;
constexpr std::size_t kUniqueDigits = 6;

std::wstring Hexadecimal(unsigned long long value, std::size_t digits) {
  std::wstring text(digits, L'0');
  for (std::size_t i = digits; i > 0; --i) {
    text[i - 1] = L"0123456789abcdef"[value & 0xFU];
    value >>= 4U;
  }
  return text;
}

// "-<pid>-<start>-" of this process, between the mark and the unique part.
std::wstring WriterPart() {
  return L'-' + Hexadecimal(GetCurrentProcessId(), kPidDigits) + L'-' +
         Hexadecimal(OwnStartTime(), kStartDigits) + L'-';
}

bool ParseHexadecimal(std::wstring_view text, unsigned long long* value) {
  *value = 0;
  for (const wchar_t digit : text) {
    unsigned long long part = 0;
    if (digit >= L'0' && digit <= L'9') {
      part = static_cast<unsigned long long>(digit) - L'0';
    } else if (digit >= L'a' && digit <= L'f') {
      part = static_cast<unsigned long long>(digit) - L'a' + 10;
    } else {
      return false;
    }
    *value = (*value << 4U) | part;
  }
  return true;
}

struct Writer {
  DWORD process_id = 0;
  unsigned long long start = 0;
};

// The writer a name of exactly the temporaries' pattern names; false for
// any other name, which is never touched.
bool WriterOf(std::wstring_view name, Writer* writer) {
  constexpr std::size_t kTail =
      1 + kPidDigits + 1 + kStartDigits + 1 + kUniqueDigits;
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (name.size() < 2 || name[0] != L'.' || mark == std::wstring_view::npos ||
      mark < 2 || name.size() - mark - kTemporaryMark.size() + 1 != kTail) {
    return false;
  }
  // From the "-" that ends the mark on.
  const std::wstring_view tail = name.substr(mark + kTemporaryMark.size() - 1);
  const std::wstring_view pid = tail.substr(1, kPidDigits);
  const std::wstring_view start = tail.substr(2 + kPidDigits, kStartDigits);
  const std::wstring_view unique = tail.substr(3 + kPidDigits + kStartDigits);
  unsigned long long pid_value = 0;
  if (tail[1 + kPidDigits] != L'-' ||
      tail[2 + kPidDigits + kStartDigits] != L'-' ||
      !ParseHexadecimal(pid, &pid_value) ||
      !ParseHexadecimal(start, &writer->start) ||
      !std::all_of(unique.begin(), unique.end(), [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
               (c >= L'0' && c <= L'9');
      })) {
    return false;
  }
  writer->process_id = static_cast<DWORD>(pid_value);
  return true;
}

// True only when the writer has surely ended: no process of that id, or
// one started at another time, or one that has exited. A process this user
// may not look at is taken to be alive.
bool WriterEnded(const Writer& writer) {
  if (writer.process_id == GetCurrentProcessId()) {
    return writer.start != OwnStartTime();
  }
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, writer.process_id);
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  const unsigned long long start = StartTimeOf(process);
  DWORD exit_code = 0;
  const bool exited =
      GetExitCodeProcess(process, &exit_code) != 0 && exit_code != STILL_ACTIVE;
  CloseHandle(process);
  return start != 0 && (start != writer.start || exited);
}

// Deletes from `folder` (with its final separator) the temporaries whose
// writers have ended, on a disk of this machine. One still open without delete
// sharing stays, as Windows keeps it.
void DeleteEndedTemporaries(const std::wstring& folder) {
  // A process id is this machine's: on a share, another machine's live run
  // would look ended.
  const std::wstring named = WithoutLongPrefix(folder);
  wchar_t root[MAX_PATH + 1];
  if (GetVolumePathNameW(named.c_str(), root, MAX_PATH + 1) == 0 ||
      GetDriveTypeW(root) == DRIVE_REMOTE) {
    return;
  }
  const std::wstring pattern =
      folder + L"*" + std::wstring(kTemporaryMark) + L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    Writer writer;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        WriterOf(found.cFileName, &writer) && WriterEnded(writer)) {
      DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

// --- Readers and replacements -------------------------------------------

class WindowsReader final : public Reader {
 public:
  // `system_path`, when given, is what Windows is asked to open.
  explicit WindowsReader(std::string path, std::wstring system_path = {})
      : path_(std::move(path)), system_path_(std::move(system_path)) {}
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
    if (system_path_.empty() && !SystemPath(path_, &system_path_)) {
      return Failure(IoStatus::kBadName, 0, path_);
    }
    if (IsPipeName(system_path_)) {
      return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
    }
    // Others may go on reading, writing or replacing the file meanwhile,
    // as they may on POSIX.
    handle_ =
        CreateFileW(system_path_.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const bool folder =
          error == ERROR_ACCESS_DENIED && IsFolder(system_path_);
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
    if (ActiveWindowsFileCalls().read_file(handle_, buffer, wanted, &got) ==
        0) {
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
  std::wstring system_path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of `bytes` through `handle`: a write that takes nothing is a
// full disk, or a device that failed.
Status WriteAllTo(HANDLE handle, std::string_view bytes, bool device,
                  const std::string& path) {
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (ActiveWindowsFileCalls().write_file(handle, bytes.data(), wanted,
                                            &written) == 0) {
      const DWORD error = GetLastError();
      return device ? Failure(IoStatus::kDeviceError, error, path)
                    : SystemFailure(error, path);
    }
    if (written == 0) {
      return Failure(device ? IoStatus::kDeviceError : IoStatus::kNoSpace, 0,
                     path);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// What Replace, ProbeReplace and OpenScratch refuse before they open
// anything for writing; sets `system_path` to the path as Windows names it
// and `exists` to whether something is there.
std::optional<Status> RefusedAtOnce(const std::string& path,
                                    std::wstring* system_path, bool* exists) {
  *exists = false;
  if (!SystemPath(path, system_path)) {
    return Failure(IoStatus::kBadName, 0, path);
  }
  if (IsPipeName(*system_path)) {
    return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kFifo);
  }
  // The read-only attribute refuses the replacement for every user, also
  // where the system would let an administrator write the file anyway.
  if (DWORD attributes = 0; FollowedAttributes(*system_path, &attributes)) {
    *exists = true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kFolder);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Failure(IoStatus::kAccessDenied, 0, path, Refusal::kReadOnly);
    }
  }
  return std::nullopt;
}

class WindowsReplacement final : public Replacement {
 public:
  WindowsReplacement(std::string path, Durability durability)
      : path_(std::move(path)), durability_(durability) {}
  ~WindowsReplacement() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    RemoveTemporary();
  }
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  // Everything is refused that can be before the temporary exists; after
  // that only system calls follow. `probe_only` stops before the temporary
  // is made, asking its folder instead whether it takes one.
  Status Start(bool probe_only) {
    bool exists = false;
    if (auto refused = RefusedAtOnce(path_, &target_, &exists)) {
      return *refused;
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
      target_ = WholePath(target_);
      return probe_only ? ProbeFolder()
                        : CreateTemporary(FILE_ATTRIBUTE_NORMAL);
    }
    if (const DWORD type = GetFileType(existing); type != FILE_TYPE_DISK) {
      // A device cannot be replaced; a character device is written as it
      // is, a pipe never.
      if (type != FILE_TYPE_CHAR || probe_only) {
        CloseHandle(existing);
        return type == FILE_TYPE_CHAR
                   ? Status{}
                   : Failure(IoStatus::kAccessDenied, 0, path_,
                             type == FILE_TYPE_PIPE ? Refusal::kFifo
                                                    : Refusal::kNone);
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
    target_ = resolved ? std::move(final_path) : WholePath(target_);
    return probe_only ? ProbeFolder() : CreateTemporary(kept);
  }

  // The folder the temporary goes to, with its final separator; "" for a
  // device, written in place.
  std::wstring TemporaryFolder() const {
    return device_ ? std::wstring() : FolderOf(target_);
  }

  Status Append(std::string_view bytes) override {
    if (state_ != State::kWriting) {
      return Failure(IoStatus::kOther, 0, path_);  // finished already
    }
    return WriteAllTo(handle_, bytes, device_, path_);
  }

  // The identity is taken while the handle still proves which file it is.
  Status Finish() override {
    if (state_ != State::kWriting) {
      return state_ == State::kFinished ? Status{}
                                        : Failure(IoStatus::kOther, 0, path_);
    }
    if (!device_ && !IdentityOf(handle_, &identity_)) {
      return SystemFailure(GetLastError(), path_);
    }
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    state_ = State::kFinished;
    if (CloseHandle(handle) == 0) {
      const DWORD error = GetLastError();
      return device_ ? Failure(IoStatus::kDeviceError, error, path_)
                     : SystemFailure(error, path_);
    }
    return {};
  }

  Status Sync() override {
    if (state_ == State::kDone) {
      return Failure(IoStatus::kOther, 0, path_);  // committed already
    }
    if (device_ || durability_ == Durability::kScratch || synced_) {
      return {};
    }
    if (state_ == State::kWriting) {
      if (ActiveWindowsFileCalls().flush_file_buffers(handle_) == 0) {
        return SystemFailure(GetLastError(), path_);
      }
      synced_ = true;
      return {};
    }
    if (Status status = FlushAgain(); !status.ok()) {
      return status;
    }
    synced_ = true;
    return {};
  }

  Status Commit() override {
    if (state_ == State::kDone) {
      return Failure(IoStatus::kOther, 0, path_);  // committed already
    }
    const State state = std::exchange(state_, State::kDone);
    if (device_) {
      if (state == State::kFinished) {
        return {};
      }
      return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0
                 ? Status{}
                 : Failure(IoStatus::kDeviceError, GetLastError(), path_);
    }
    // The new content must be whole on disk before it takes the old one's
    // place; a failed flush or close can be the first sign of a full disk.
    Status failed;
    const bool durable = durability_ == Durability::kDurable;
    if (state == State::kWriting) {
      const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
      if (durable && !synced_ &&
          ActiveWindowsFileCalls().flush_file_buffers(handle) == 0) {
        failed = SystemFailure(GetLastError(), path_);
      }
      if (CloseHandle(handle) == 0 && failed.ok()) {
        failed = SystemFailure(GetLastError(), path_);
      }
    } else if (durable && !synced_) {
      failed = FlushAgain();
    } else {
      failed = CheckAgain();
    }
    // Write-through is the only way Windows offers to have the new name on
    // disk too, as there is no flushing a folder.
    const DWORD flags = durable
                            ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                            : MOVEFILE_REPLACE_EXISTING;
    if (failed.ok() && ActiveWindowsFileCalls().move_file_ex(
                           temporary_.c_str(), target_.c_str(), flags) == 0) {
      failed = SystemFailure(GetLastError(), path_);
    }
    if (failed.ok()) {
      ForgetTemporary(temporary_);
      temporary_.clear();
    } else {
      RemoveTemporary();
    }
    return failed;
  }

 private:
  enum class State {
    kWriting,   // the handle is open
    kFinished,  // every byte written, the handle let go
    kDone,      // committed, or failed committing
  };

  // The temporary opened again by name after Finish, with `access`, and
  // proved the file that was written: the name may have been taken over
  // meanwhile by anyone who may write the folder.
  Status Reopen(DWORD access, HANDLE* handle) {
    *handle = CreateFileW(temporary_.c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*handle == INVALID_HANDLE_VALUE) {
      return SystemFailure(GetLastError(), path_);
    }
    FileIdentity found;
    if (!IdentityOf(*handle, &found) || !(found == identity_)) {
      CloseHandle(*handle);
      *handle = INVALID_HANDLE_VALUE;
      return Failure(IoStatus::kOther, 0, path_);
    }
    return {};
  }

  Status FlushAgain() {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (Status status = Reopen(GENERIC_WRITE, &handle); !status.ok()) {
      return status;
    }
    Status status;
    if (ActiveWindowsFileCalls().flush_file_buffers(handle) == 0) {
      status = SystemFailure(GetLastError(), path_);
    }
    if (CloseHandle(handle) == 0 && status.ok()) {
      status = SystemFailure(GetLastError(), path_);
    }
    return status;
  }

  Status CheckAgain() {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Status status = Reopen(FILE_READ_ATTRIBUTES, &handle);
    if (status.ok()) {
      CloseHandle(handle);
    }
    return status;
  }

  // Removes the temporary, while it is this replacement's: once its
  // handle is let go, only a file of the identity it had is deleted.
  void RemoveTemporary() noexcept {
    if (temporary_.empty()) {
      return;
    }
    if (identity_ == FileIdentity{}) {
      DeleteFileW(temporary_.c_str());
    } else {
      const HANDLE handle = CreateFileW(
          temporary_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        FileIdentity found;
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (IdentityOf(handle, &found) && found == identity_) {
          SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition);
        }
        CloseHandle(handle);
      }
    }
    ForgetTemporary(temporary_);
    temporary_.clear();
  }

  // Asks the folder the temporary would go to whether it takes a new file
  // from this user, creating nothing.
  Status ProbeFolder() const {
    std::wstring folder = TemporaryFolder();
    if (folder.empty()) {
      folder = L".";
    }
    const HANDLE handle = CreateFileW(
        folder.c_str(), FILE_ADD_FILE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_SHARING_VIOLATION ? Status{}
                                              : TemporaryRefused(error, path_);
    }
    CloseHandle(handle);
    return {};
  }

  // Creates the temporary file beside target_; the control handler knows
  // of it from the moment it exists.
  Status CreateTemporary(DWORD attributes) {
    // A name holds at most 255 characters: the temporary borrows no more
    // of the target's than fits beside its own dot and suffix.
    constexpr std::size_t kMaxName = 255;
    const std::wstring writer = WriterPart();
    const std::size_t own_characters =
        1 + kTemporaryMark.size() - 1 + writer.size() + kUniqueDigits;
    std::wstring stem = FolderOf(target_);
    stem += L'.';
    stem += NameOf(target_).substr(0, kMaxName - own_characters);
    stem += kTemporaryMark.substr(0, kTemporaryMark.size() - 1);
    stem += writer;
    constexpr int kAttempts = 100;
    DWORD error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::wstring temporary = stem;
      temporary += UniqueSuffix();
      const std::lock_guard<std::mutex> lock(PendingMutex());
      // Room for it first: once the file exists, nothing may throw.
      PendingList().reserve(PendingList().size() + 1);
      const HANDLE handle = ActiveWindowsFileCalls().create_temporary(
          temporary.c_str(), attributes);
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
    return TemporaryRefused(error, path_);
  }

  std::string path_;  // as the caller gave it, for the failures
  Durability durability_;
  std::wstring target_;  // the file that Commit replaces
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  State state_ = State::kWriting;
  bool device_ = false;     // written in place, no temporary file
  bool synced_ = false;     // by Sync: Commit only moves
  std::wstring temporary_;  // the file being written, while it exists
  FileIdentity identity_;   // of the temporary, once its handle is let go
};

// "COUNT" rewritten in place through one handle for the whole run.
class WindowsScratch final : public ScratchFile {
 public:
  explicit WindowsScratch(std::string path) : path_(std::move(path)) {}
  ~WindowsScratch() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  WindowsScratch(const WindowsScratch&) = delete;
  WindowsScratch& operator=(const WindowsScratch&) = delete;

  Status Open() {
    bool exists = false;
    if (auto refused = RefusedAtOnce(path_, &system_path_, &exists)) {
      return *refused;
    }
    // Others may read it, but neither write nor remove it while the run
    // holds it, so that ReadBack, by name, finds what Rewrite wrote.
    handle_ = CreateFileW(system_path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED) {
        return exists ? SystemFailure(error, path_, Refusal::kNotPermitted)
                      : TemporaryRefused(error, path_);
      }
      return exists ? SystemFailure(error, path_)
                    : TemporaryRefused(error, path_);
    }
    switch (GetFileType(handle_)) {
      case FILE_TYPE_DISK:
        break;
      case FILE_TYPE_CHAR:
        device_ = true;
        break;
      default:
        return Failure(IoStatus::kAccessDenied, 0, path_, Refusal::kFifo);
    }
    system_path_ = WholePath(system_path_);
    return {};
  }

  Status Rewrite(std::string_view bytes) override {
    if (device_) {
      return WriteAllTo(handle_, bytes, true, path_);
    }
    LARGE_INTEGER start{};
    if (SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) == 0) {
      return SystemFailure(GetLastError(), path_);
    }
    if (Status status = WriteAllTo(handle_, bytes, false, path_);
        !status.ok()) {
      return status;
    }
    if (SetEndOfFile(handle_) == 0) {
      return SystemFailure(GetLastError(), path_);
    }
    return {};
  }

  Status ReadBack(std::unique_ptr<Reader>* reader) override {
    auto file = std::make_unique<WindowsReader>(path_, system_path_);
    if (Status status = file->Open(); !status.ok()) {
      return status;
    }
    *reader = std::move(file);
    return {};
  }

 private:
  std::string path_;          // as the caller gave it, for the failures
  std::wstring system_path_;  // whole, so that EnterFolder changes nothing
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool device_ = false;  // only written
};

}  // namespace

bool HandleConsoleEvent(unsigned long event) {
  return UndoAndEnd(event) != FALSE;
}

std::vector<std::wstring> PendingTemporaries() {
  const std::lock_guard<std::mutex> lock(PendingMutex());
  return PendingList();
}

// --- WindowsFileSystem -----------------------------------------------------

WindowsFileSystem::WindowsFileSystem() {
  SetConsoleCtrlHandler(UndoAndEnd, TRUE);
}

WindowsFileSystem::~WindowsFileSystem() {
  ReleaseLock();
  SetConsoleCtrlHandler(UndoAndEnd, FALSE);
}

namespace {

constexpr wchar_t kLockName[] = L".dirhead.lock";

// Security for a new file that this user alone may open: one entry, for
// the user the process runs as, and nothing inherited. Where the token
// cannot say who that is, the folder's inheritance decides.
class OwnUserOnly {
 public:
  OwnUserOnly() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
      return;
    }
    DWORD size = 0;
    const BOOL known =
        GetTokenInformation(token, TokenUser, user_, sizeof user_, &size);
    CloseHandle(token);
    if (known == 0) {
      return;
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_);
    if (InitializeAcl(acl, sizeof acl_, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) == 0 ||
        InitializeSecurityDescriptor(&descriptor_,
                                     SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                     SE_DACL_PROTECTED) == 0) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnUserOnly(const OwnUserOnly&) = delete;
  OwnUserOnly& operator=(const OwnUserOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  alignas(TOKEN_USER) unsigned char user_[sizeof(TOKEN_USER) +
                                          SECURITY_MAX_SID_SIZE];
  alignas(ACL) unsigned char acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                  SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// Takes the lock file `path`, or says why not; `name` is what a failure
// names.
Status TakeLockFile(const std::wstring& path, const std::string& name,
                    HANDLE* lock) {
  // A link or a junction of that name could send the lock, and the delete
  // at its close, anywhere: it is refused, not followed.
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if (const DWORD attributes = GetFileAttributesW(path.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotAFile) != 0) {
    return Failure(IoStatus::kAccessDenied, 0, name);
  }
  // Sharing nothing, it keeps every other run out while it is open; deleted
  // at its close, it goes when the process ends, however that ends. One
  // left by a run that died (on a machine that lost power) holds nobody.
  OwnUserOnly security;
  const HANDLE handle =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                  security.attributes(), OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                      FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return SystemFailure(GetLastError(), name);
  }
  // Made a link in the meantime: given up (the delete takes the link, not
  // what it names).
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes & kNotAFile) != 0) {
    CloseHandle(handle);
    return Failure(IoStatus::kAccessDenied, 0, name);
  }
  *lock = handle;
  return {};
}

// The identity of the folder `path`, links followed.
bool FolderIdentity(const std::wstring& path, FileIdentity* identity) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool known = IdentityOf(handle, identity);
  CloseHandle(handle);
  return known;
}

// The folder, with its final separator, of the file that "COUNT" names
// through a symbolic link, when that is not the current folder; "" when
// "COUNT" is no link, names nothing yet, or names a file here.
std::wstring LinkedCountFolder() {
  const DWORD attributes = GetFileAttributesW(L"COUNT");
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};
  }
  const HANDLE count =
      CreateFileW(L"COUNT", FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (count == INVALID_HANDLE_VALUE) {
    return {};
  }
  std::wstring final_path;
  const bool resolved = FinalPathOf(count, &final_path);
  CloseHandle(count);
  if (!resolved) {
    return {};
  }
  std::wstring folder = FolderOf(final_path);
  FileIdentity here;
  FileIdentity there;
  if (!FolderIdentity(L".", &here) || !FolderIdentity(folder, &there) ||
      here == there) {
    return {};
  }
  return folder;
}

}  // namespace

Status WindowsFileSystem::LockWorkingFolder() {
  if (lock_ != nullptr) {
    return {};
  }
  HANDLE lock = nullptr;
  if (Status status = TakeLockFile(kLockName, OemBytes(kLockName), &lock);
      !status.ok()) {
    return status;
  }
  // A "COUNT" that another folder's run writes too is that folder's as much
  // as this one's.
  if (const std::wstring folder = LinkedCountFolder(); !folder.empty()) {
    const std::wstring path = folder + kLockName;
    HANDLE count_lock = nullptr;
    if (Status status = TakeLockFile(
            path, OemBytes(WithoutLongPrefix(path).c_str()), &count_lock);
        !status.ok()) {
      CloseHandle(lock);
      return status;
    }
    count_lock_ = count_lock;
  }
  lock_ = lock;
  return {};
}

void WindowsFileSystem::ReleaseLock() noexcept {
  for (void** lock : {&count_lock_, &lock_}) {
    if (*lock != nullptr) {
      CloseHandle(*lock);
      *lock = nullptr;
    }
  }
}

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

void WindowsFileSystem::SweepOnce(const std::wstring& folder) {
  // A folder found through a file's final path and one named by a new
  // file's whole path are the same folder.
  std::wstring key = WithoutLongPrefix(folder);
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  {
    const std::lock_guard<std::mutex> lock(swept_mutex_);
    if (!swept_.insert(std::move(key)).second) {
      return;
    }
  }
  DeleteEndedTemporaries(folder);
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
  // A file of several names may be "COUNT", which is rewritten in place,
  // under another: what the run writes to one, the other holds.
  const bool ordinary = GetFileType(handle) == FILE_TYPE_DISK &&
                        GetFileInformationByHandle(handle, &information) != 0 &&
                        (information.dwFileAttributes & kNotAFile) == 0 &&
                        information.nNumberOfLinks == 1 &&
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
// name is on disk, so a group that was synced and then committed file by
// file leaves no folder to sync.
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
  if (Status status = file->Start(false); !status.ok()) {
    return status;
  }
  // A set that cannot grow for want of memory only skips the sweep.
  try {
    if (const std::wstring folder = file->TemporaryFolder(); !folder.empty()) {
      SweepOnce(folder);
    }
  } catch (const std::bad_alloc&) {
  }
  *replacement = std::move(file);
  return {};
}

Status WindowsFileSystem::ProbeReplace(const std::string& path) {
  return WindowsReplacement(path, Durability::kDurable).Start(true);
}

Status WindowsFileSystem::OpenScratch(const std::string& path,
                                      std::unique_ptr<ScratchFile>* scratch) {
  auto file = std::make_unique<WindowsScratch>(path);
  if (Status status = file->Open(); !status.ok()) {
    return status;
  }
  *scratch = std::move(file);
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

void WindowsConsole::SetStopNote(std::string_view note) noexcept {
  HoldStopNote();
  g_stop_note.size = std::min(note.size(), kMaxStopNote);
  std::memcpy(g_stop_note.bytes, note.data(), g_stop_note.size);
  ReleaseStopNote();
}

// --- Processors --------------------------------------------------------------

int ProcessorsWithin(int in_mask, int on_machine, unsigned rate) {
  int usable = std::max(in_mask, 1);
  if (rate > 0 && on_machine > 0) {
    // The rate is of the whole machine, 10000 for all of it.
    constexpr unsigned long long kWhole = 10000;
    const unsigned long long share =
        (static_cast<unsigned long long>(rate) *
             static_cast<unsigned long long>(on_machine) +
         kWhole - 1) /
        kWhole;
    usable = static_cast<int>(std::min<unsigned long long>(
        static_cast<unsigned long long>(usable), share));
  }
  return std::max(usable, 1);
}

int UsableProcessors() {
  int in_mask = 1;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) != 0) {
    in_mask = std::popcount(static_cast<unsigned long long>(process_mask));
  }
  const auto on_machine =
      static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  // Only a hard limit caps the run: a rate without one, or a weight, lets
  // it have what the others leave idle.
  constexpr DWORD kMinMaxRate =
      0x10;  // JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE
  unsigned rate = 0;
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION control{};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation,
                                &control, sizeof control, nullptr) != 0 &&
      (control.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0) {
    if ((control.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
      rate = control.CpuRate;
    } else if ((control.ControlFlags & kMinMaxRate) != 0) {
      rate = control.CpuRate >> 16U;  // the MaxRate half of the union
    }
  }
  return ProcessorsWithin(in_mask, on_machine, rate);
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
