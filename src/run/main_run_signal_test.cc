// A run stopped by a signal in the middle of writing a header file leaves
// the old header and no temporary file. The run goes on in a child process
// on the real file system, held inside its first header write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/clock.h"
#include "platform/posix/console.h"
#include "platform/posix/file_system.h"
#include "run/main_run.h"

namespace dirhead {
namespace {

// The real file system, except that the first Append to a header file,
// once done, tells the test and then waits to be stopped.
class HoldingFileSystem : public FileSystemWrapper {
 public:
  HoldingFileSystem(PosixFileSystem& real, int ready)
      : FileSystemWrapper(real), ready_(ready) {}

  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override {
    Status status = target().Replace(path, durability, replacement);
    if (status.ok() && path.ends_with(".HED")) {
      *replacement =
          std::make_unique<HoldingReplacement>(std::move(*replacement), ready_);
    }
    return status;
  }

 private:
  class HoldingReplacement : public Replacement {
   public:
    HoldingReplacement(std::unique_ptr<Replacement> real, int ready)
        : real_(std::move(real)), ready_(ready) {}

    Status Append(std::string_view bytes) override {
      if (Status status = real_->Append(bytes); !status.ok()) {
        return status;
      }
      // The test waits for this byte; should it be lost, its time-out tells.
      (void)write(ready_, "r", 1);
      for (;;) {
        pause();
      }
    }
    Status Finish() override { return real_->Finish(); }
    Status Sync() override { return real_->Sync(); }
    Status Commit() override { return real_->Commit(); }

   private:
    std::unique_ptr<Replacement> real_;
    int ready_;
  };

  int ready_;
};

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = readdir(dir)) {
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

class PosixSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(PosixSignalTest, StoppedMidHeaderLeavesOldOrNewAndNoTemporary) {
  const int signal_number = GetParam();
  std::string folder = ::testing::TempDir() + "dirhead-signal-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  folder += "/";
  std::ofstream(folder + "ZEB.CFG", std::ios::binary)
      << "1\r\nOne\r\n\r\nT1\r\nT2\r\nBlue\r\n";
  std::ofstream(folder + "DIR1", std::ios::binary) << "";
  std::ofstream(folder + "DIR1.HED", std::ios::binary) << "old header";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    PosixFileSystem real;
    HoldingFileSystem files(real, ready[1]);
    PosixConsole console;
    PosixClock clock;
    Platform platform{files, console, clock};
    _exit(MainRun(platform));
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the run never wrote a header";
  close(ready[0]);

  // Mid-write: the temporary file is there, the old header in place.
  int temporaries = 0;
  for (const std::string& name : NamesIn(folder)) {
    temporaries += name.find(".dirhead-") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(temporaries, 1);

  kill(child, signal_number);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);

  std::ifstream in(folder + "DIR1.HED", std::ios::binary);
  std::stringstream header;
  header << in.rdbuf();
  EXPECT_EQ(header.str(), "old header");
  for (const std::string& name : NamesIn(folder)) {
    EXPECT_EQ(name.find(".dirhead-"), std::string::npos) << name;
  }
  // A scratch folder left behind fails nothing.
  (void)std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace dirhead
