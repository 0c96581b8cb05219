#include "platform/posix/reading.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ReadingTest = PosixFileSystemTest;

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
