#include "platform/posix/reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ReadingTest = PosixFileSystemTest;
using ReadingCallsTest = HookedCallsTest;

// The reads the reader asked for; past kMaxReads a read ends the file, so
// that a reader that reads a hole byte by byte fails at once.
constexpr int kMaxReads = 1000;
int g_reads = 0;
bool CountReads(Call call) {
  if (call == Call::kRead && ++g_reads > kMaxReads) {
    errno = EIO;
    return true;
  }
  return FailOnCue(call);
}

// Everything but the NULs a file hands out, and how many reads it took.
struct ReadOut {
  std::string kept;
  std::uint64_t handed = 0;
  int reads = 0;
};
ReadOut ReadAll(FileSystem& files, const std::string& path) {
  std::unique_ptr<Reader> reader;
  EXPECT_TRUE(files.OpenForReading(path, &reader).ok());
  ReadOut out;
  if (reader == nullptr) {
    return out;
  }
  g_reads = 0;
  std::vector<char> block(65536);
  for (;;) {
    std::size_t count = 0;
    if (!reader->Read(block.data(), block.size(), &count).ok() || count == 0) {
      break;
    }
    out.handed += count;
    std::copy_if(block.begin(), block.begin() + static_cast<long>(count),
                 std::back_inserter(out.kept),
                 [](char byte) { return byte != '\0'; });
  }
  out.reads = g_reads;
  return out;
}

// A sparse listing of terabytes reads as its data: the holes, NULs that
// nothing keeps, are passed over. Where the file system cannot say where
// the data is, every byte is read as before.
TEST_F(ReadingCallsTest, TheHolesOfASparseFileArePassedOver) {
  const std::string first = "PACKER31.EXE   687126  03-13-96  File packer\r\n";
  const std::string last = "FILEVIEW.ZIP   774905  10-02-96  Views text\r\n";
  // The two lines with a hole of `hole` bytes between; false where the
  // file system takes no file that long.
  const auto make = [&](off_t hole) {
    const int file =
        open(Path("DIR1").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const off_t end = static_cast<off_t>(first.size()) + hole;
    const bool made = file >= 0 &&
                      write(file, first.data(), first.size()) ==
                          static_cast<ssize_t>(first.size()) &&
                      ftruncate(file, end) == 0 &&
                      pwrite(file, last.data(), last.size(), end) ==
                          static_cast<ssize_t>(last.size());
    close(file);
    return made;
  };
  ActiveSystemCalls() = HookedCalls<CountReads>();
  if (!make(off_t{3} << 40)) {  // 3 TiB
    GTEST_SKIP() << "no sparse file of 3 TiB here";
  }
  const ReadOut sparse = ReadAll(files(), Path("DIR1"));
  EXPECT_EQ(sparse.kept, first + last);
  EXPECT_LT(sparse.reads, 10);

  // Without SEEK_DATA, a hole of a few blocks is read through.
  ASSERT_TRUE(make(off_t{1} << 20));
  g_failing_call = Call::kLseek;
  g_failure = EINVAL;
  const ReadOut plain = ReadAll(files(), Path("DIR1"));
  g_failure = 0;
  EXPECT_EQ(plain.kept, first + last);
  EXPECT_EQ(plain.handed, first.size() + last.size() + (1U << 20));
}

// A reader closes its file when dropped, whether Close came first or not.
TEST_F(ReadingTest, ADroppedReaderClosesItsFile) {
  Put("F", "bytes");
  // The folder, once walked, stays open for the file system's life.
  (void)files().KindOf(Path("F"));
  const std::size_t before = OpenDescriptorCount();
  for (const bool close_first : {true, false}) {
    std::unique_ptr<Reader> reader;
    ASSERT_TRUE(files().OpenForReading(Path("F"), &reader).ok());
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    if (close_first) {
      EXPECT_TRUE(reader->Close().ok());
      EXPECT_EQ(OpenDescriptorCount(), before);
    }
    reader.reset();
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

}  // namespace
}  // namespace dirhead::posix
