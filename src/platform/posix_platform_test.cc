#include "platform/posix_platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dirhead-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override {
    std::system(
        ("chmod -R u+w '" + folder_ + "'; rm -rf '" + folder_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return folder_ + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  mode_t ModeOf(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(lstat(Path(name).c_str(), &status), 0);
    return status.st_mode;
  }

  // The names in the folder, so that tests can see no temporary is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  IoStatus WriteWhole(const std::string& path, const std::string& bytes) {
    FileId id = 0;
    const IoStatus opened =
        files_.OpenForWriting(path, Durability::kDurable, &id);
    if (opened != IoStatus::kOk) {
      return opened;
    }
    const IoStatus written = files_.Write(id, bytes);
    if (written != IoStatus::kOk) {
      files_.Abandon(id);
      return written;
    }
    return files_.Close(id);
  }

  std::string folder_;
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, ReplacesWholeAndKeepsTheMode) {
  Put("HED", std::string(2000, 'o'));
  chmod(Path("HED").c_str(), 0640);
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kDurable, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "new"), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), std::string(2000, 'o'));  // old until Close
  EXPECT_EQ(Names().size(), 2U);                  // target and temporary
  ASSERT_EQ(files_.Close(id), IoStatus::kOk);
  EXPECT_EQ(Get("HED"), "new");
  EXPECT_EQ(ModeOf("HED") & 07777, 0640U);
  EXPECT_THAT(Names(), ::testing::ElementsAre("HED"));
}

TEST_F(PosixFileSystemTest, NewFileGetsTheUsualModeAndStaysWritable) {
  // Whatever the mask, the owner may read and write what the tool
  // created, so the next run can replace it.
  const std::pair<mode_t, mode_t> cases[] = {
      {022, 0644}, {0222, 0644}, {077, 0600}, {0777, 0600}, {0, 0666}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    const std::string name = "NEW" + std::to_string(mask);
    const mode_t previous = umask(mask);
    EXPECT_EQ(WriteWhole(Path(name), "one"), IoStatus::kOk);
    EXPECT_EQ(WriteWhole(Path(name), "two"), IoStatus::kOk);
    umask(previous);
    EXPECT_EQ(ModeOf(name) & 07777, mode);
    EXPECT_EQ(Get(name), "two");
  }
}

TEST_F(PosixFileSystemTest, TheLongestNamesFitTheirTemporary) {
  for (const std::size_t length : {255U, 240U, 239U, 1U}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_EQ(WriteWhole(Path(name), "new"), IoStatus::kOk);
    EXPECT_EQ(Get(name), "new");
    EXPECT_THAT(Names(), ::testing::ElementsAre(name));
    ASSERT_EQ(unlink(Path(name).c_str()), 0);
  }
}

TEST_F(PosixFileSystemTest, AbandonLeavesTheOldContentAndNoTemporary) {
  Put("HED", "old");
  FileId id = 0;
  ASSERT_EQ(files_.OpenForWriting(Path("HED"), Durability::kScratch, &id),
            IoStatus::kOk);
  ASSERT_EQ(files_.Write(id, "partial"), IoStatus::kOk);
  files_.Abandon(id);
  EXPECT_EQ(Get("HED"), "old");
  EXPECT_THAT(Names(), ::testing::ElementsAre("HED"));
}

TEST_F(PosixFileSystemTest, RefusedOpensCreateNothing) {
  Put("READONLY", "kept");
  chmod(Path("READONLY").c_str(), 0444);
  mkdir(Path("FOLDER").c_str(), 0755);
  struct Case {
    std::string path;
    IoStatus status;
  };
  const Case cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied},  // also for root
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("MISSING/HED"), IoStatus::kPathNotFound},
      {Path("READONLY/HED"), IoStatus::kPathNotFound},
      {Path("BAD\x01NAME"), IoStatus::kBadName},
      {Path("BAD*NAME"), IoStatus::kBadName},
      {Path("BAD?NAME"), IoStatus::kBadName},
      {Path("BAD\x7FNAME"), IoStatus::kBadName},
      {Path(std::string(300, 'n')), IoStatus::kBadName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForWriting(c.path, Durability::kDurable, &id),
              c.status);
  }
  EXPECT_EQ(Get("READONLY"), "kept");
  EXPECT_THAT(Names(), ::testing::ElementsAre("FOLDER", "READONLY"));
}

TEST_F(PosixFileSystemTest, ReadingFailures) {
  mkdir(Path("FOLDER").c_str(), 0755);
  const std::pair<std::string, IoStatus> cases[] = {
      {Path("MISSING"), IoStatus::kFileNotFound},
      {Path("NOFOLDER/MISSING"), IoStatus::kPathNotFound},
      {Path("FOLDER"), IoStatus::kAccessDenied},
      {Path("BAD*NAME"), IoStatus::kBadName},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    FileId id = 0;
    EXPECT_EQ(files_.OpenForReading(path, &id), status);
  }
}

TEST_F(PosixFileSystemTest, ReadsInBlocksAndBackslashesAreSeparators) {
  mkdir(Path("AREA").c_str(), 0755);
  Put("AREA/DIR1", std::string(700, 'x'));
  std::string windows_path = Path("AREA\\DIR1");
  FileId id = 0;
  ASSERT_EQ(files_.OpenForReading(windows_path, &id), IoStatus::kOk);
  char buffer[512];
  std::size_t count = 0;
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 512U);
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 188U);
  ASSERT_EQ(files_.Read(id, buffer, sizeof buffer, &count), IoStatus::kOk);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(files_.Close(id), IoStatus::kOk);
}

TEST_F(PosixFileSystemTest, SymbolicLinkStaysALink) {
  mkdir(Path("REAL").c_str(), 0755);
  Put("REAL/TARGET", "old");
  ASSERT_EQ(symlink("REAL/TARGET", Path("LINK").c_str()), 0);
  EXPECT_EQ(WriteWhole(Path("LINK"), "new"), IoStatus::kOk);
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK")));
  EXPECT_EQ(Get("REAL/TARGET"), "new");
  EXPECT_THAT(Names(), ::testing::ElementsAre("LINK", "REAL"));
}

TEST_F(PosixFileSystemTest, DeviceIsWrittenInPlace) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  EXPECT_EQ(WriteWhole("/dev/full", "x"), IoStatus::kDeviceError);
  EXPECT_EQ(WriteWhole("/dev/null", "x"), IoStatus::kOk);
}

// A signal the tool was started with ignored (as nohup does) stays
// ignored; one with its default action gets the cleanup handler.
TEST(PosixProcessTest, InheritedIgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction saved_hangup {};
  struct sigaction saved_terminate {};
  sigaction(SIGHUP, &ignore, &saved_hangup);
  sigaction(SIGTERM, &fallback, &saved_terminate);
  {
    const PosixFileSystem files;
    struct sigaction hangup {};
    struct sigaction terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);
    EXPECT_NE(terminate.sa_handler, SIG_DFL);
    EXPECT_NE(terminate.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &saved_hangup, nullptr);
  sigaction(SIGTERM, &saved_terminate, nullptr);
}

}  // namespace
}  // namespace dirhead
