#include "platform/windows/temporaries.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/temporary_name.h"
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
  for (std::size_t i = 0; i < kTemporaryUniqueLength; ++i) {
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

// True only when the writer has surely ended: no process of that id, or
// one started at another time, or one that has exited. A process this user
// may not look at is taken to be alive.
bool WriterEnded(const TemporaryWriter& writer) {
  // No process has an id that a DWORD cannot hold.
  if (writer.process > MAXDWORD) {
    return true;
  }
  const auto process_id = static_cast<DWORD>(writer.process);
  if (process_id == GetCurrentProcessId()) {
    return writer.start != OwnStartTime();
  }
  const Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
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
  const std::wstring mark(kTemporaryMark.begin(), kTemporaryMark.end());
  const std::wstring pattern = folder + L"*" + mark + L"*";
  WIN32_FIND_DATAW found{};
  const FolderSearch search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch,
                                             nullptr, 0));
  if (!search.valid()) {
    return;
  }
  do {
    if (const std::optional<TemporaryWriter> writer =
            TemporaryWriterOf(std::wstring_view(found.cFileName));
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && writer &&
        WriterEnded(*writer)) {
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
  const std::wstring suffix =
      WideTemporarySuffix({GetCurrentProcessId(), OwnStartTime()});
  std::wstring stem = FolderOf(target);
  stem += L'.';
  stem += NameOf(target).substr(0, kMaxName - 1 - suffix.size());
  // The pattern's letters are each attempt's own.
  stem += std::wstring_view(suffix).substr(
      0, suffix.size() - kTemporaryUniqueLength);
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
