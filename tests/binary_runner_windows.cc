// The binary runner on Windows: dirhead.exe started with CreateProcessW,
// its standard output a pipe. The test process itself may run under wine.
#include "binary_runner.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace dirhead::testing {
namespace {

// Used for plain arguments as well as paths: the conversion is the one std::filesystem applies to
// narrow names.
std::wstring Wide(const std::string& text) {
  return std::filesystem::path(text).wstring();
}

// One argument of a command line, quoted as the C runtime parses it back.
std::wstring Quoted(const std::wstring& argument) {
  // Backslashes are literal to the parser unless a quote follows, so a run of them is counted and
  // written only once the next character is known. An empty argument becomes a pair of quotes and
  // is not lost.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: the doubled ones stand for themselves and the
    // extra one escapes the quote. One backslash and a quote thus become three and a quote; before
    // other characters the run is unchanged.
    quoted.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += character;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The caller owns the copy and must close it; it stays null when the handle cannot be duplicated.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0,
                  TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

bool IsRoot() { return false; }

ScratchFolder::ScratchFolder() {
  // The counter separates folders within this process and the process id separates test processes
  // that run side by side.
  static int serial = 0;
  const std::string base = ::testing::TempDir() + "dirhead-run-" +
                           std::to_string(GetCurrentProcessId()) + "-";
  for (;;) {
    const std::string candidate = base + std::to_string(++serial);
    // Creating the folder is also the test for whether the name is free, so two processes cannot
    // both take it.
    if (CreateDirectoryW(Wide(candidate).c_str(), nullptr) != 0) {
      path_ = candidate + "\\";
      return;
    }
    // A name left over from an earlier process only moves on to the next number. Other errors
    // would come back for every number, so they end the loop.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot make a scratch folder");
    }
  }
}

ScratchFolder::~ScratchFolder() {
  // Read-only files would stop the removal.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, error)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The error_code form reports failure without throwing out of the destructor; what cannot be
  // removed stays behind.
  std::filesystem::remove_all(path_, error);
}

void ScratchFolder::Put(const std::string& name,
                        const std::string& bytes) const {
  const std::filesystem::path path = Path(name);
  // For a name without a folder the parent is the scratch folder itself, and an existing folder is
  // no error here.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ScratchFolder::Get(const std::string& name) const {
  // Binary mode matters: text mode would turn CR LF into LF and hide the line ends a test checks.
  std::ifstream in(std::filesystem::path(Path(name)), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchFolder::Exists(const std::string& name) const {
  std::error_code error;
  // symlink_status looks at the link and not its target, and a missing entry gives a "not found"
  // status, which counts as not existing.
  return std::filesystem::exists(
      std::filesystem::symlink_status(Path(name), error));
}

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(path_))) {
    if (!entry.is_directory()) {
      // generic_string writes forward slashes, so expected names such as "sub/a.txt" hold on
      // Windows as well.
      names.push_back(
          std::filesystem::relative(entry.path(), path_).generic_string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Starts dirhead in `folder` with `output` as its standard output and the
// null device as its standard input; `flags` go to CreateProcessW.
PROCESS_INFORMATION Start(const std::string& folder,
                          const std::vector<std::string>& arguments,
                          HANDLE output, HANDLE error_output, DWORD flags) {
  // CreateProcessW gets no separate program name below and takes it from the start of this line,
  // so the binary is quoted in case its path holds spaces.
  std::wstring command_line = Quoted(Wide(DIRHEAD_BINARY));
  for (const std::string& argument : arguments) {
    command_line += L" " + Quoted(Wide(argument));
  }
  // Makes the null device handle inheritable; without that the child could not use it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  // Without a handle from the caller, the child writes its errors to the test's own standard
  // error, through an inheritable duplicate.
  const HANDLE error = error_output != nullptr
                           ? error_output
                           : Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The three handles below count only with this flag, and reach the child only because
  // CreateProcessW is told to inherit handles.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const std::wstring directory = Wide(folder);
  const BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                     flags, nullptr, directory.c_str(), &startup, &process);
  // The child has its own copies by now. Closing before the check below means that a failed start
  // leaves nothing open here.
  CloseHandle(input);
  // Only the duplicate made above is closed; a handle passed in stays the caller's.
  if (error != nullptr && error != error_output) {
    CloseHandle(error);
  }
  if (started == 0) {
    throw std::runtime_error("cannot start " + std::string(DIRHEAD_BINARY));
  }
  // The caller owns the process and thread handles; Reap closes both.
  return process;
}

// Waits up to 30 seconds for the process, then kills it.
void Reap(const PROCESS_INFORMATION& process, RunResult* result) {
  if (WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 255);
    // Termination is not immediate, so this second wait makes sure that the exit code read below
    // is final.
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << "dirhead did not end; output so far: " << result->output;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // Windows has no signals, so `signal` stays 0. A crash shows as a negative status: the access
  // violation code 0xC0000005 becomes -1073741819.
  result->exit_status = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

namespace {

// A pipe whose writing end the child inherits.
void MakePipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(read_end, write_end, &inherit, 0) == 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  // CreatePipe made both ends inheritable. The child must not get the reading end, or the pipe
  // would still have a reader after the test closes its own.
  SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

// Reads a pipe to its end on a thread of its own, so that a hung dirhead
// cannot hang the tests.
std::thread Drain(HANDLE read_end, std::string* bytes) {
  // The thread writes through `bytes` until the pipe ends, so the string must outlive it and be
  // left alone until the join.
  return std::thread([read_end, bytes] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) != 0 &&
           got > 0) {
      bytes->append(buffer, got);
    }
  });
}

RunResult Run(const std::string& folder,
              const std::vector<std::string>& arguments,
              const std::function<void(unsigned long)>& while_stalled) {
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  HANDLE error_read = nullptr;
  HANDLE error_write = nullptr;
  MakePipe(&output_read, &output_write);
  MakePipe(&error_read, &error_write);
  // A process group of its own, so that a Ctrl+Break can reach it alone.
  const PROCESS_INFORMATION process = Start(
      folder, arguments, output_write, error_write, CREATE_NEW_PROCESS_GROUP);
  // The child now holds the writing ends. If these stayed open, the reader threads would never see
  // the end and the joins below would hang.
  CloseHandle(output_write);
  CloseHandle(error_write);
  RunResult result;
  // Standard error is drained from the start, so during a stall only a full standard output can
  // hold the child up.
  std::thread error_reader = Drain(error_read, &result.error_output);
  // A null callback makes an empty std::function, which skips the stall. Otherwise the call runs
  // on this thread, and reading starts only after it returns.
  if (while_stalled) {
    while_stalled(process.dwProcessId);
  }
  std::thread output_reader = Drain(output_read, &result.output);
  // Both readers are running by now, so a child with much to print can finish while it is being
  // waited for.
  Reap(process, &result);
  // The pipes end once the child's handles are gone; only after both joins is `result` complete
  // and free to return.
  output_reader.join();
  error_reader.join();
  CloseHandle(output_read);
  CloseHandle(error_read);
  return result;
}

}  // namespace

RunResult RunDirhead(const std::string& folder,
                     const std::vector<std::string>& arguments) {
  // The null callback means that output is read as soon as the child has started.
  return Run(folder, arguments, nullptr);
}

RunResult RunDirheadStalled(
    const std::string& folder,
    const std::function<void(unsigned long)>& while_stalled) {
  return Run(folder, {}, while_stalled);
}

RunResult RunDirheadIntoClosedPipe(const std::string& folder) {
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  HANDLE error_read = nullptr;
  HANDLE error_write = nullptr;
  MakePipe(&output_read, &output_write);
  MakePipe(&error_read, &error_write);
  // Closed before the child starts, so that even its first write finds a pipe without a reader.
  CloseHandle(output_read);
  const PROCESS_INFORMATION process =
      Start(folder, {}, output_write, error_write, 0);
  CloseHandle(output_write);
  CloseHandle(error_write);
  RunResult result;
  // Standard error still has a reader, so the complaint about the failed write can be collected.
  std::thread error_reader = Drain(error_read, &result.error_output);
  Reap(process, &result);
  error_reader.join();
  CloseHandle(error_read);
  return result;
}

RunResult RunDirheadIntoSlowPipe(const std::string& /*folder*/) {
  // The failure does not stop the test, so a default result follows, whose exit status of -1 does
  // not pass for success.
  ADD_FAILURE() << "no non-blocking pipes on Windows";
  return {};
}

RunResult RunShellOnTerminal(const std::string& /*folder*/,
                             const std::string& /*command*/) {
  ADD_FAILURE() << "no POSIX shell on Windows";
  return {};
}

RunResult RunShell(const std::string& /*folder*/,
                   const std::string& /*command*/) {
  ADD_FAILURE() << "no POSIX shell on Windows";
  return {};
}

RunResult RunDirheadOnTerminal(const std::string& /*folder*/,
                               const std::string& /*prompt*/, char /*key*/) {
  // A test that needs a terminal has to check kWindows and skip itself before it gets here.
  ADD_FAILURE() << "no pseudo-terminal on Windows";
  return {};
}

}  // namespace dirhead::testing
