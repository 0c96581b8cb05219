// Runs the built dirhead in a scratch folder and collects what it leaves.
#ifndef DIRHEAD_TESTS_BINARY_RUNNER_H_
#define DIRHEAD_TESTS_BINARY_RUNNER_H_

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dirhead::testing {

// True where the tests and the tool are Windows programs (natively or under
// wine): tests that need POSIX skip themselves there, saying why.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

struct RunResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output (and the terminal's echo)
  // Standard error; on a terminal it goes to `output`.
  std::string error_output;
  bool waited_for_key = false;  // still running when the key was typed
};

// A fresh folder under the test temporary folder, removed at destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + name; }
  void Put(const std::string& name, const std::string& bytes) const;
  std::string Get(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Every file below the folder, relative names, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;  // ends with "/"
};

// The local time now, as the tool reads its date.
std::tm LocalNow();

// True when the tests run with every privilege (root); never on Windows.
bool IsRoot();

// Runs dirhead in `folder` with `arguments`, standard input from the null
// device, standard output into a pipe and standard error into a file,
// without a controlling terminal (on Windows, without a console).
RunResult RunDirhead(const std::string& folder,
                     const std::vector<std::string>& arguments = {});

// Runs `command` with /bin/sh in `folder`, as RunDirhead runs dirhead; the
// variable DIRHEAD names the binary. POSIX only.
RunResult RunShell(const std::string& folder, const std::string& command);

// Runs dirhead in `folder` with its standard output a pipe that nobody
// reads any more: every write to it fails.
RunResult RunDirheadIntoClosedPipe(const std::string& folder);

// Runs dirhead in `folder` with its standard output a small pipe set
// non-blocking, which is read only once it has long been full.
RunResult RunDirheadIntoSlowPipe(const std::string& folder);

// Runs dirhead in `folder` on a pseudo-terminal: both standard input and
// standard output are the terminal. Once `prompt` shows, types `key`.
// POSIX only.
RunResult RunDirheadOnTerminal(const std::string& folder,
                               const std::string& prompt, char key);

// Runs `command` with /bin/sh in `folder` on a pseudo-terminal, as
// RunDirheadOnTerminal does, so that it can send dirhead's output
// elsewhere; types nothing. POSIX only.
RunResult RunShellOnTerminal(const std::string& folder,
                             const std::string& command);

#ifdef _WIN32
// Runs dirhead in `folder` as RunDirhead does, but calls `while_stalled`
// with its process id before anything reads its standard output: a run
// that writes more than the pipe holds waits there, in mid-run.
RunResult RunDirheadStalled(
    const std::string& folder,
    const std::function<void(unsigned long)>& while_stalled);
#endif

}  // namespace dirhead::testing

#endif  // DIRHEAD_TESTS_BINARY_RUNNER_H_
