#include "platform/windows/temporaries.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/paths.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/win32.h"

namespace dirhead {
namespace windows {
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

// --- Names ---------------------------------------------------------------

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

// --- Who wrote a temporary -----------------------------------------------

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
  const Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, writer.process_id));
  if (!process.valid()) {
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  const unsigned long long start = StartTimeOf(process.get());
  DWORD exit_code = 0;
  const bool exited = GetExitCodeProcess(process.get(), &exit_code) != 0 &&
                      exit_code != STILL_ACTIVE;
  return start != 0 && (start != writer.start || exited);
}

// Deletes from `folder` (with its final separator) the temporaries whose
// writers have ended, on a disk of this machine.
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
  const FolderSearch search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch,
                                             nullptr, 0));
  if (!search.valid()) {
    return;
  }
  do {
    Writer writer;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        WriterOf(found.cFileName, &writer) && WriterEnded(writer)) {
      DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (FindNextFileW(search.get(), &found) != 0);
}

}  // namespace

Status CreateTemporary(const std::wstring& target, unsigned long attributes,
                       const std::string& path, Handle* handle,
                       std::wstring* temporary) {
  // A name holds at most 255 characters: the temporary borrows no more
  // of the target's than fits beside its own dot and suffix.
  constexpr std::size_t kMaxName = 255;
  const std::wstring writer = WriterPart();
  const std::size_t own_characters =
      1 + kTemporaryMark.size() - 1 + writer.size() + kUniqueDigits;
  std::wstring stem = FolderOf(target);
  stem += L'.';
  stem += NameOf(target).substr(0, kMaxName - own_characters);
  stem += kTemporaryMark.substr(0, kTemporaryMark.size() - 1);
  stem += writer;
  constexpr int kAttempts = 100;
  DWORD error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::wstring name = stem;
    name += UniqueSuffix();
    const std::lock_guard<std::mutex> lock(PendingMutex());
    // Room for it first: once the file exists, nothing may throw.
    PendingList().reserve(PendingList().size() + 1);
    Handle created(
        ActiveWindowsFileCalls().create_temporary(name.c_str(), attributes));
    if (created.valid()) {
      *handle = std::move(created);
      *temporary = std::move(name);
      PendingList().push_back(*temporary);
      return {};
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return TemporaryRefused(error, path);
}

void ForgetTemporary(const std::wstring& temporary) {
  const std::lock_guard<std::mutex> lock(PendingMutex());
  std::vector<std::wstring>& pending = PendingList();
  const auto found = std::find(pending.begin(), pending.end(), temporary);
  if (found != pending.end()) {
    pending.erase(found);
  }
}

void DeleteTemporariesForGood() {
  PendingMutex().lock();
  for (const std::wstring& temporary : PendingList()) {
    DeleteFileW(temporary.c_str());
  }
}

void TemporarySweep::SweepOnce(const std::wstring& folder) {
  // A folder found through a file's final path and one named by a new
  // file's whole path are the same folder.
  std::wstring key = WithoutLongPrefix(folder);
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!swept_.insert(std::move(key)).second) {
      return;
    }
  }
  DeleteEndedTemporaries(folder);
}

}  // namespace windows

std::vector<std::wstring> PendingTemporaries() {
  const std::lock_guard<std::mutex> lock(windows::PendingMutex());
  return windows::PendingList();
}

}  // namespace dirhead
