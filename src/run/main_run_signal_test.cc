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
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/posix_platform.h"
#include "run/main_run.h"

namespace dirhead {
namespace {

// The real file system, except that the first write to a header file,
// once done, tells the test and then waits to be stopped.
class HoldingFileSystem : public FileSystem {
 public:
  explicit HoldingFileSystem(int ready) : ready_(ready) {}

  IoStatus OpenForReading(const std::string& path, FileId* id) override {
    return real_.OpenForReading(path, id);
  }
  IoStatus Read(FileId id, char* buffer, std::size_t capacity,
                std::size_t* count) override {
    return real_.Read(id, buffer, capacity, count);
  }
  IoStatus OpenForWriting(const std::string& path, Durability durability,
                          FileId* id) override {
    const IoStatus status = real_.OpenForWriting(path, durability, id);
    paths_[*id] = path;
    return status;
  }
  IoStatus Write(FileId id, std::string_view bytes) override {
    const IoStatus status = real_.Write(id, bytes);
    if (paths_[id].ends_with(".HED")) {
      (void)write(ready_, "r", 1);
      for (;;) {
        pause();
      }
    }
    return status;
  }
  IoStatus Close(FileId id) override { return real_.Close(id); }
  void Abandon(FileId id) noexcept override { real_.Abandon(id); }
  IoStatus LockWorkingFolder() override { return real_.LockWorkingFolder(); }
  PathFacts Inspect(const std::string& path) override {
    return real_.Inspect(path);
  }
  std::vector<std::string> FolderNames(const std::string& path) override {
    return real_.FolderNames(path);
  }

 private:
  PosixFileSystem real_;
  int ready_;
  std::map<FileId, std::string> paths_;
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
    HoldingFileSystem files(ready[1]);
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
  (void)std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace dirhead
