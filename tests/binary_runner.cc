/*
 * Runs the dirhead binary, or a shell command that uses it, in a child process and gathers what it
 * printed and how it ended. The public run functions pick settings for one of two launchers, one
 * that redirects the standard streams and one that uses a pseudo-terminal. Both fork, let the
 * child arrange its streams and replace itself through Exec, and have the parent read through
 * Collect, which ends in Reap; a run whose pipe has no reader goes straight to Reap. The folder
 * change happens in the child, so the test process stays where it is. ScratchFolder supplies the
 * folders, building every name by appending to one path that ends in a slash.
 */
#include "binary_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace dirhead::testing {
namespace {

// Waits for the child and records how it ended.
void Reap(pid_t child, RunResult* result) {
  // Only one of the two fields is set: after a normal exit `signal` stays 0, and after a signal
  // `exit_status` stays -1.
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    result->exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

// Reads `output` until it ends and types `key` once `prompt` has appeared. A negative `terminal`
// turns typing off; an empty prompt alone would not, since an empty string is found in any output.
RunResult Collect(pid_t child, int output, const std::string& prompt,
                  int terminal, char key) {
  RunResult result;
  bool typed = false;
  std::chrono::steady_clock::time_point typed_at;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // The child is killed after 30 seconds and reaped below like any other, so the result then
    // shows SIGKILL as its signal.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "dirhead did not end; output so far: " << result.output;
      break;
    }
    pollfd ready = {output, POLLIN, 0};
    // The wait is at most 100 ms, so the deadline and the retyping are looked at even while the
    // child is silent. An interrupted poll also just goes round again.
    if (poll(&ready, 1, 100) <= 0) {
      // A slow machine may still have been discarding typed-ahead keys
      // when the key came: type it again.
      if (typed && std::chrono::steady_clock::now() - typed_at >
                       std::chrono::seconds(2)) {
        (void)write(terminal, &key, 1);
        typed_at = std::chrono::steady_clock::now();
      }
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got <= 0) {
      break;  // EOF on a pipe, EIO on a pty whose child is gone
    }
    result.output.append(buffer, static_cast<std::size_t>(got));
    // The whole output is searched, not just the new bytes, because a prompt can arrive split over
    // two reads.
    if (!typed && terminal >= 0 &&
        result.output.find(prompt) != std::string::npos) {
      // Past the tool's short pause, so the key is not discarded.
      usleep(600'000);
      int status = 0;
      result.waited_for_key = waitpid(child, &status, WNOHANG) == 0;
      (void)write(terminal, &key, 1);
      typed = true;
      typed_at = std::chrono::steady_clock::now();
    }
  }
  Reap(child, &result);
  return result;
}

// Runs in the forked child and never returns. Failures leave through _exit, which skips the exit
// handlers and stream buffers copied from the test process. Status 126 means the folder could not
// be entered, 127 that the program could not be started.
[[noreturn]] void Exec(const std::string& folder,
                       const std::vector<std::string>& arguments,
                       const std::string& shell_command = "") {
  if (chdir(folder.c_str()) != 0) {
    _exit(126);
  }
  if (!shell_command.empty()) {
    // Lets the command write "$DIRHEAD" for the binary.
    setenv("DIRHEAD", DIRHEAD_BINARY, 1);
    execl("/bin/sh", "sh", "-c", shell_command.c_str(), nullptr);
    _exit(127);
  }
  std::vector<char*> argv;
  // The path is looked up after the chdir above, so a relative one would be resolved against
  // `folder`.
  std::string binary = DIRHEAD_BINARY;
  argv.push_back(binary.data());
  // execv wants pointers to writable characters, so the arguments are copied first; the copies
  // must not be resized once their addresses are in `argv`.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The effective user is what permission checks go by, so tests that expect a refusal can ask this
// first.
bool IsRoot() { return geteuid() == 0; }

ScratchFolder::ScratchFolder() {
  std::string pattern = ::testing::TempDir() + "dirhead-run-XXXXXX";
  // mkdtemp overwrites the X characters in place, so afterwards `pattern` holds the name of the
  // folder it made.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern + "/";
}

ScratchFolder::~ScratchFolder() {
  // Write permission is given back first, since rm cannot empty a folder that a test has made
  // read-only.
  const std::string command =
      "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  (void)std::system(command.c_str());
}

void ScratchFolder::Put(const std::string& name,
                        const std::string& bytes) const {
  // Opening a file does not create its folders: for "a/b.txt" the folder "a" is made first.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string command =
        "mkdir -p '" + path_ + name.substr(0, slash) + "'";
    (void)std::system(command.c_str());
  }
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a run can start.
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

// A missing file gives an empty string, just as an empty one does; Exists tells them apart.
std::string ScratchFolder::Get(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchFolder::Exists(const std::string& name) const {
  struct stat status {};
  // lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
  return lstat(Path(name).c_str(), &status) == 0;
}

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<std::string> names;
  // A named std::function, because the walk has to call itself.
  std::function<void(const std::string&)> walk = [&](const std::string& sub) {
    DIR* dir = opendir((path_ + sub).c_str());
    if (dir == nullptr) {
      return;
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      // Folders are entered but not listed, so an empty one leaves no name. A symbolic link to a
      // folder has its own type and is listed without being followed.
      if (entry->d_type == DT_DIR) {
        walk(sub + name + "/");
      } else {
        names.push_back(sub + name);
      }
    }
    closedir(dir);
  };
  walk("");
  // readdir promises no order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

enum class Reader {
  kReading,
  kClosed,           // nobody reads the pipe: every write to it fails
  kSlowNonBlocking,  // a small pipe, non-blocking, read only after a while
};

RunResult RunRedirected(const std::string& folder,
                        const std::vector<std::string>& arguments,
                        const std::string& shell_command,
                        Reader reader = Reader::kReading) {
  const bool reader_closed = reader == Reader::kClosed;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Closed before the fork, so that the child does not inherit a reading end either; its own copy
  // would keep the pipe alive and let writes succeed.
  if (reader_closed) {
    close(pipe_ends[0]);
  }
  // The non-blocking flag belongs to the open pipe end, not to the descriptor number, so it still
  // holds after the child's dup2.
  if (reader == Reader::kSlowNonBlocking) {
    (void)fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    (void)fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
  }
  std::string error_path = ::testing::TempDir() + "dirhead-stderr-XXXXXX";
  const int error_file = mkstemp(error_path.data());
  if (error_file < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  // The open descriptor keeps the file usable without a name, and it disappears by itself once
  // closed.
  unlink(error_path.c_str());
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(error_file, STDERR_FILENO);
    close(error_file);
    if (!reader_closed) {
      close(pipe_ends[0]);
    }
    close(pipe_ends[1]);
    setsid();  // no controlling terminal: nothing to clear
    Exec(folder, arguments, shell_command);
  }
  // While the parent held a writing end, the read in Collect would never see the end of the
  // output.
  close(pipe_ends[1]);
  RunResult result;
  if (reader_closed) {
    Reap(child, &result);
  } else {
    if (reader == Reader::kSlowNonBlocking) {
      usleep(2'000'000);  // long enough for the pipe to fill
    }
    result = Collect(child, pipe_ends[0], "", -1, 0);
    close(pipe_ends[0]);
  }
  char buffer[4096];
  ssize_t got = 0;
  // The child's writes moved the file offset it shares with this descriptor, so each read names
  // its position. For 5000 bytes the reads give 4096 from 0, 904 from 4096, then 0, which ends the
  // loop.
  while ((got = pread(error_file, buffer, sizeof buffer,
                      static_cast<off_t>(result.error_output.size()))) > 0) {
    result.error_output.append(buffer, static_cast<std::size_t>(got));
  }
  close(error_file);
  return result;
}

}  // namespace

RunResult RunDirhead(const std::string& folder,
                     const std::vector<std::string>& arguments) {
  return RunRedirected(folder, arguments, "");
}

RunResult RunDirheadIntoClosedPipe(const std::string& folder) {
  return RunRedirected(folder, {}, "", Reader::kClosed);
}

RunResult RunDirheadIntoSlowPipe(const std::string& folder) {
  return RunRedirected(folder, {}, "", Reader::kSlowNonBlocking);
}

RunResult RunShell(const std::string& folder, const std::string& command) {
  return RunRedirected(folder, {}, command);
}

namespace {

// With an empty `prompt`, types nothing.
RunResult RunOnTerminal(const std::string& folder, const std::string& command,
                        const std::string& prompt, char key) {
  int terminal = -1;
  // The child's standard input, output and error all become the new terminal, so error text lands
  // in `output` too.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    // Bytes as the tool writes them: no LF to CR LF on output. Echo stays
    // on, so a key that were echoed would show.
    termios settings{};
    tcgetattr(STDIN_FILENO, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Set before Exec, so the mode is in force for the first byte the program writes.
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    Exec(folder, {}, command);
  }
  RunResult result =
      Collect(child, terminal, prompt, prompt.empty() ? -1 : terminal, key);
  close(terminal);
  return result;
}

}  // namespace

RunResult RunDirheadOnTerminal(const std::string& folder,
                               const std::string& prompt, char key) {
  return RunOnTerminal(folder, "", prompt, key);
}

RunResult RunShellOnTerminal(const std::string& folder,
                             const std::string& command) {
  return RunOnTerminal(folder, command, "", 0);
}

}  // namespace dirhead::testing
