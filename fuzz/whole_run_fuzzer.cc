// A whole run on the real file system, over a configuration and a listing
// made from the input, in a scratch folder. Any fatal error is a normal
// outcome; a header file, when written, is always 791 bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/posix/file_system.h"
#include "run/main_run.h"

namespace {

// Keeps only the standard error, whose form the run promises.
class SilentConsole : public dirhead::Console {
 public:
  dirhead::Status Write(std::string_view) override { return {}; }
  dirhead::Status WriteError(std::string_view bytes) override {
    error_output.append(bytes);
    return {};
  }
  void ClearScreen() override {}
  bool IsTerminal() override { return false; }
  bool OutputIsTerminal() override { return false; }
  void WaitForKey() override {}
  void SetStopNote(std::string_view /*note*/) noexcept override {}

  std::string error_output;
};

class FixedClock : public dirhead::Clock {
 public:
  std::chrono::year_month_day Today() override {
    return std::chrono::year{1996} / 3 / 5;
  }
};

void Put(const char* name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/dirhead-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The input is "configuration tail" NUL "listing": the run always sees
  // at most three directories in the current folder.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view tail =
      split == std::string_view::npos ? input : input.substr(0, split);
  const std::string_view listing = split == std::string_view::npos
                                       ? std::string_view()
                                       : input.substr(split + 1);
  const int directories =
      tail.empty() ? 1 : 1 + static_cast<unsigned char>(tail[0]) % 3;
  std::string configuration = std::to_string(directories) + "\r\n";
  configuration.append(tail.empty() ? tail : tail.substr(1));
  Put("ZEB.CFG", configuration);
  for (const char* name : {"DIR1", "DIR2", "DIR3"}) {
    Put(name, listing);
  }
  dirhead::PosixFileSystem files;
  SilentConsole console;
  FixedClock clock;
  dirhead::Platform platform{files, console, clock};
  const int status = dirhead::MainRun(platform);
  struct stat header {};
  if (status == dirhead::kExitSuccess && stat("DIR1.HED", &header) == 0 &&
      header.st_size != 791) {
    std::abort();
  }
  // Lines that begin "dirhead: " and end with LF, no CR in them: after a
  // normal end only warnings; after a failure its warnings, then the one
  // line of its diagnosis.
  const std::string& error = console.error_output;
  if (error.find('\r') != std::string::npos ||
      (!error.empty() && error.back() != '\n')) {
    std::abort();
  }
  int diagnoses = 0;
  for (std::size_t at = 0; at < error.size();) {
    const std::size_t end = error.find('\n', at);
    const std::string_view line(error.data() + at, end - at);
    if (!line.starts_with("dirhead: ") || diagnoses > 0) {
      std::abort();
    }
    diagnoses += line.starts_with("dirhead: warning: ") ? 0 : 1;
    at = end + 1;
  }
  if (diagnoses != (status == dirhead::kExitSuccess ? 0 : 1)) {
    std::abort();
  }
  for (const char* name : {"DIR1.HED", "DIR2.HED", "DIR3.HED", "COUNT"}) {
    unlink(name);
  }
  return 0;
}
