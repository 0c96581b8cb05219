// For the Windows platform's tests: a scratch folder with a
// WindowsFileSystem to try in it, the fixture built on it, the failures
// the calls table can inject, and the helpers several tests share (the
// temporaries' names, a refusal's expected parts, this test program run
// again).
#ifndef DIRHEAD_PLATFORM_WINDOWS_TEST_AREA_H_
#define DIRHEAD_PLATFORM_WINDOWS_TEST_AREA_H_

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/windows/file_system.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/temporaries.h"
#include "platform/windows/win32.h"

namespace dirhead {

// A scratch folder of its own with a WindowsFileSystem to try in it,
// removed with all it holds, read-only files too. Names are relative to
// the folder.
class WindowsArea {
 public:
  WindowsArea() {
    // Process ids come round again soon under wine: a folder left by an
    // earlier run is passed over.
    static int serial = 0;
    // create_directory returns false for a folder that already exists, which moves the loop to the
    // next serial; any other failure throws and so ends it. The serial is shared by all areas of
    // the process, so two alive at once get different folders.
    do {
      folder_ = ::testing::TempDir() + "dirhead-windows-" +
                std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial) + "\\";
    } while (!std::filesystem::create_directory(folder_));
  }
  ~WindowsArea() {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder_, error)) {
      // Windows refuses to delete a read-only file, so the attributes are reset before remove_all
      // runs.
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(folder_, error);
  }
  WindowsArea(const WindowsArea&) = delete;
  WindowsArea& operator=(const WindowsArea&) = delete;

  WindowsFileSystem& files() { return files_; }
  std::string Path(const std::string& name) { return folder_ + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of this statement, so the bytes can be read
    // back as soon as Put returns. Binary mode keeps "\n" from becoming "\r\n".
    std::ofstream(Native(name), std::ios::binary) << bytes;
  }
  // A missing file and a folder both give nullopt, while an empty file gives "", so a test can
  // tell "gone" from "emptied".
  std::optional<std::string> Get(const std::string& name) const {
    if (!std::filesystem::is_regular_file(Native(name))) {
      return std::nullopt;
    }
    std::ifstream in(Native(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void MakeFolder(const std::string& name) const {
    std::filesystem::create_directory(Native(name));
  }
  void MakeReadOnly(const std::string& name) const {
    SetAttributes(name, AttributesOf(name) | FILE_ATTRIBUTE_READONLY);
  }
  // "" lists the area itself, as Native("") is its folder. Subfolders are named but not entered,
  // and the sort is needed because a directory is iterated in no promised order.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(Native(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string& folder() const { return folder_; }  // ends with "\"
  // The library decodes these bytes by its own rule, not by the OEM code page the file system
  // under test uses, so the two surely name the same file just for plain ASCII names.
  std::filesystem::path Native(const std::string& name) const {
    return {folder_ + name};
  }
  // A missing file gives INVALID_FILE_ATTRIBUTES, which has all bits set: testing a single bit
  // would then seem to succeed.
  DWORD AttributesOf(const std::string& name) const {
    return GetFileAttributesW(Native(name).c_str());
  }
  void SetAttributes(const std::string& name, DWORD attributes) const {
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_NE(SetFileAttributesW(Native(name).c_str(), attributes), 0);
  }

 private:
  std::string folder_;
  WindowsFileSystem files_;
};

// "<pid>-<start>" as this process's temporaries carry them: its id and the
// time it started, in decimal.
inline std::string WriterPartOf(DWORD process_id, unsigned long long start) {
  // Room for the longest case: 10 digits of a 32-bit id, the dash, 20 digits of a 64-bit time and
  // the final zero make 32.
  char part[48];
  std::snprintf(part, sizeof part, "%lu-%llu", process_id, start);
  return part;
}

// Joins the two 32-bit halves of the creation time, counted in 100 ns steps: high 1 and low 5 give
// 4294967301, and 10000000 is one second. It works for an ended process too, as long as its handle
// is open.
inline unsigned long long StartOf(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  EXPECT_NE(GetProcessTimes(process, &created, &exited, &kernel, &user), 0);
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32U) |
         created.dwLowDateTime;
}

inline std::string OwnWriterPart() {
  return WriterPartOf(GetCurrentProcessId(), StartOf(GetCurrentProcess()));
}

// The names of the temporaries the control handler would remove now.
inline std::vector<std::string> PendingNames() {
  std::vector<std::string> names;
  for (const std::wstring& path : PendingTemporaries()) {
    names.push_back(std::filesystem::path(path).filename().string());
  }
  return names;
}

class WindowsFileSystemTest : public ::testing::Test {
 protected:
  WindowsFileSystem& files() { return area_.files(); }
  std::string Path(const std::string& name) { return area_.Path(name); }

  // Returns the first failure. An early return destroys the uncommitted replacement, which removes
  // its temporary.
  Status WriteWhole(const std::string& path, const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    if (Status status = files().Replace(path, Durability::kDurable, &file);
        !status.ok()) {
      return status;
    }
    if (Status status = file->Append(bytes); !status.ok()) {
      return status;
    }
    return file->Commit();
  }

  // Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
  // value. A failed read ends the loop as the end of the data does, so it shows up as shorter
  // content.
  std::string ReadWhole(const std::string& path) {
    std::unique_ptr<Reader> reader;
    const Status opened = files().OpenForReading(path, &reader);
    EXPECT_TRUE(opened.ok()) << path;
    if (!opened.ok()) {
      return "";
    }
    std::string bytes;
    char buffer[512];
    std::size_t count = 0;
    while (reader->Read(buffer, sizeof buffer, &count).ok() && count > 0) {
      bytes.append(buffer, count);
    }
    EXPECT_TRUE(reader->Close().ok());
    return bytes;
  }

  // Another handle on the file that shares nothing, as a program that
  // holds a header open would have.
  HANDLE HoldUnshared(const std::string& name) const {
    // With share mode 0, opening the file for reading, writing or deletion is a sharing violation
    // until the caller closes the handle. The call itself fails if the file is missing or already
    // open elsewhere for data access.
    return CreateFileW(area_.Native(name).c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  WindowsArea area_;
};

// Puts the current folder back as it was when the test began.
class CurrentFolderKept {
 public:
  CurrentFolderKept() : previous_(std::filesystem::current_path()) {}
  // The current folder belongs to the whole process, and Windows will not remove it while it is
  // current. As a local of a test body, this goes back before the fixture's area removes its
  // folder.
  ~CurrentFolderKept() { std::filesystem::current_path(previous_); }
  CurrentFolderKept(const CurrentFolderKept&) = delete;
  CurrentFolderKept& operator=(const CurrentFolderKept&) = delete;

 private:
  std::filesystem::path previous_;
};

// What a failed Status should hold. A system_error of 0 stands for a refusal the file system
// decided itself, without an error from Windows.
struct Refused {
  std::string path;
  IoStatus code;
  DWORD system_error;
  Refusal refusal;
};

inline void ExpectRefused(const Refused& expected, const Status& status) {
  EXPECT_EQ(status.code, expected.code);
  EXPECT_EQ(status.system_error, static_cast<int>(expected.system_error));
  EXPECT_EQ(status.path, expected.path);
  EXPECT_EQ(status.refusal, expected.refusal);
}

inline std::string ReadAll(Reader& reader) {
  std::string bytes;
  // Deliberately tiny, so that short content already takes several reads: 11 bytes arrive as 7,
  // then 4, then a count of 0 that ends the loop.
  char buffer[7];
  std::size_t count = 0;
  while (reader.Read(buffer, sizeof buffer, &count).ok() && count > 0) {
    bytes.append(buffer, count);
  }
  EXPECT_TRUE(reader.Close().ok());
  return bytes;
}

// A process_id of 0 means the program could not be started. Id and start time together give what
// WriterPartOf needs.
struct EndedRun {
  DWORD process_id = 0;
  unsigned long long start = 0;
  DWORD exit_code = 0;
};

// Runs this test program again with `arguments` (and `environment` added,
// "NAME=value"), its standard output thrown away and its standard error to
// `error_file`, and waits for it to end.
inline EndedRun RunThisProgram(const std::wstring& arguments,
                               const std::wstring& environment,
                               const std::filesystem::path& error_file) {
  EndedRun ended;
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  EXPECT_GT(length, 0U);
  // The child can use the two handles below because they are marked inheritable here and
  // CreateProcessW is told to pass such handles on.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE output =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  const HANDLE error =
      CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // STARTF_USESTDHANDLES makes all three fields count, so input needs a handle too. This one is
  // open for writing alone, so the child can read nothing from it.
  startup.hStdInput = output;
  startup.hStdOutput = output;
  startup.hStdError = error;
  // The quotes keep a program path with spaces in one piece. The string must be writable, since
  // CreateProcessW may change it in place.
  std::wstring command =
      L"\"" + std::wstring(program, length) + L"\" " + arguments;
  const std::size_t equals = environment.find(L'=');
  const std::wstring name = environment.substr(0, equals);
  if (!environment.empty()) {
    // The child gets a copy of this process's environment, so the variable is set here before the
    // start and deleted right after. It is not put back to an earlier value: pass a name this
    // process does not need.
    SetEnvironmentVariableW(name.c_str(),
                            environment.substr(equals + 1).c_str());
  }
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process);
  if (!environment.empty()) {
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  CloseHandle(output);
  CloseHandle(error);
  EXPECT_NE(started, 0);
  if (started == 0) {
    return ended;
  }
  // Waits at most a minute; a child still running then leaves exit_code at STILL_ACTIVE (259).
  WaitForSingleObject(process.hProcess, 60000);
  ended.process_id = process.dwProcessId;
  // Read before the handle is closed: until then the process's times can still be asked for and
  // its id cannot pass to another process.
  ended.start = StartOf(process.hProcess);
  GetExitCodeProcess(process.hProcess, &ended.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended;
}

// --- Failures on cue ---------------------------------------------------

struct Injected {
  // The error fields apply to each call for as long as they are nonzero; creation instead fails a
  // set number of times.
  DWORD read_error = 0;  // 0: the real call
  DWORD write_error = 0;
  bool write_takes_nothing = false;
  DWORD flush_error = 0;
  DWORD move_error = 0;
  DWORD create_error = 0;
  int create_failures = 0;  // how many creations fail with create_error
  int flushes = 0;
  std::vector<unsigned long> move_flags;
};

// The replacement calls capture nothing, so what they share with the tests has to be global.
inline Injected g_injected;
inline WindowsFileCalls g_real_calls{};

// Mimics a failing Win32 call: the error goes where GetLastError finds it, and 0 is returned.
inline int FailWith(DWORD error) {
  SetLastError(error);
  return 0;
}

class InjectedCallsTest : public WindowsFileSystemTest {
 protected:
  void SetUp() override {
    // The globals outlive a test, so cues left by the previous one are cleared first.
    g_injected = {};
    // Saved before the table is overwritten, because the new entries forward to these. Saved
    // afterwards, they would call themselves without end.
    g_real_calls = ActiveWindowsFileCalls();
    ActiveWindowsFileCalls() = {
        [](void* handle, void* buffer, unsigned long capacity,
           unsigned long* count) {
          return g_injected.read_error != 0
                     ? FailWith(g_injected.read_error)
                     : g_real_calls.read_file(handle, buffer, capacity, count);
        },
        [](void* handle, const void* bytes, unsigned long count,
           unsigned long* written) {
          if (g_injected.write_takes_nothing) {
            *written = 0;
            // Success with 0 bytes taken, which a writer must treat as a failure or loop for ever.
            // It takes precedence over write_error.
            return 1;
          }
          return g_injected.write_error != 0
                     ? FailWith(g_injected.write_error)
                     : g_real_calls.write_file(handle, bytes, count, written);
        },
        [](void* handle) {
          ++g_injected.flushes;
          return g_injected.flush_error != 0
                     ? FailWith(g_injected.flush_error)
                     : g_real_calls.flush_file_buffers(handle);
        },
        [](const wchar_t* from, const wchar_t* to, unsigned long flags) {
          // Recorded before the outcome is chosen, so failed moves are listed too.
          g_injected.move_flags.push_back(flags);
          return g_injected.move_error != 0
                     ? FailWith(g_injected.move_error)
                     : g_real_calls.move_file_ex(from, to, flags);
        },
        [](const wchar_t* path, unsigned long attributes) -> void* {
          if (g_injected.create_failures > 0) {
            // With create_failures at 3, three creations are refused and the fourth reaches the
            // real call.
            --g_injected.create_failures;
            SetLastError(g_injected.create_error);
            return INVALID_HANDLE_VALUE;
          }
          return g_real_calls.create_temporary(path, attributes);
        },
    };
  }
  // The table serves the whole process, so later tests would otherwise still get the injected
  // calls.
  void TearDown() override { ActiveWindowsFileCalls() = g_real_calls; }

  // Starts replacing "HED", which holds "old", with "new".
  std::unique_ptr<Replacement> StartNew(Durability durability) {
    area_.Put("HED", "old");
    std::unique_ptr<Replacement> file;
    EXPECT_TRUE(files().Replace(Path("HED"), durability, &file).ok());
    // The null check keeps a failed Replace from crashing the test. The replacement is returned
    // uncommitted, so the caller decides whether to commit or drop it.
    EXPECT_TRUE(file != nullptr && file->Append("new").ok());
    return file;
  }

  // The old content and nothing else is left, and the handler forgot the
  // temporary.
  void ExpectOldContentOnly() {
    // Call this once the replacement has failed its Commit or been destroyed; until then its
    // temporary is still in the folder and in the handler's list.
    EXPECT_EQ(area_.Get("HED"), "old");
    EXPECT_THAT(area_.Names(""), ::testing::ElementsAre("HED"));
    EXPECT_THAT(PendingNames(), ::testing::IsEmpty());
  }
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_TEST_AREA_H_
