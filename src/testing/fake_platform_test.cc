// The fake disk keeps the promises every file system makes, so that what
// the run is tested on is what it meets.
#include "testing/fake_platform.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/file_system_contract.h"

namespace dirhead {
namespace {

class FakeArea : public FileSystemUnderTest {
 public:
  FakeArea() : files_(&log_) {}

  FileSystem& files() override { return files_; }
  std::string Path(const std::string& name) override { return name; }
  void Put(const std::string& name, const std::string& bytes) override {
    files_.Add(name, bytes);
  }
  std::optional<std::string> Get(const std::string& name) override {
    if (!files_.Exists(name)) {
      return std::nullopt;
    }
    return files_.Content(name);
  }
  void MakeFolder(const std::string& name) override { files_.AddFolder(name); }
  void MakeReadOnly(const std::string& name) override {
    files_.SetReadOnly(name);
  }
  std::vector<std::string> Names(const std::string& folder) override {
    std::vector<std::string> names = files_.FolderNames(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  EventLog log_;
  FakeFileSystem files_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemContractTest, FakeArea);

// One planner for every fault: each planned fault counts its own matches.
TEST(FakeFileSystemTest, PlannedFaultsCountTheirOwnMatches) {
  EventLog log;
  FakeFileSystem files(&log);
  files.Add("A", "a");
  files.Add("B", "b");
  files.Plan({.path = "A", .op = Op::kOpenForReading, .occurrence = 2});
  files.Plan(
      {.occurrence = 5, .from_then_on = true, .status = IoStatus::kLocked});
  auto open = [&](const std::string& path) {
    std::unique_ptr<Reader> reader;
    const Status status = files.OpenForReading(path, &reader);
    if (reader) {
      (void)reader->Close();
    }
    return status.code;
  };
  EXPECT_EQ(open("A"), IoStatus::kOk);           // operations 1, 2
  EXPECT_EQ(open("A"), IoStatus::kDeviceError);  // A's second open
  EXPECT_EQ(open("B"), IoStatus::kOk);           // operations 4, 5 (close)
  EXPECT_EQ(open("B"), IoStatus::kLocked);       // from the fifth on
  EXPECT_EQ(open("A"), IoStatus::kLocked);
}

}  // namespace
}  // namespace dirhead
