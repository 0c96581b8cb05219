#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/console.h"
#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// A descriptor owned is closed when its owner goes or takes another, and
// handed on whole by a move or given up by Release; one borrowed is never
// closed here.
TEST(OwnedDescriptorTest, ClosesWhatItOwnsAndNothingElse) {
  const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    OwnedDescriptor owner(first);
    {
      const OwnedDescriptor borrowed = OwnedDescriptor::Borrowed(first);
      EXPECT_FALSE(borrowed.owned());
    }
    EXPECT_TRUE(IsOpen(first));
    OwnedDescriptor moved = std::move(owner);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind.
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), first);
    EXPECT_TRUE(IsOpen(first));
    moved = OwnedDescriptor::Borrowed(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_FALSE(moved.owned());
  }
  EXPECT_TRUE(IsOpen(second));
  int released = -1;
  {
    OwnedDescriptor owner(second);
    released = owner.Release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_EQ(released, second);
  EXPECT_TRUE(IsOpen(second));
  close(second);
}

// A standard output closed at the start gets /dev/null, read-only: no
// file opened later lands on descriptor 1, and writing to it still fails.
TEST(PosixProcessTest, AClosedStandardOutputGetsDevNullReadOnly) {
  const pid_t child = fork();
  if (child == 0) {
    close(STDOUT_FILENO);
    const PosixFileSystem files;
    struct stat output {};
    struct stat null {};
    if (fstat(STDOUT_FILENO, &output) != 0 || stat("/dev/null", &null) != 0 ||
        output.st_rdev != null.st_rdev ||
        (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
      _exit(2);
    }
    PosixConsole console;
    const Status status = console.Write("lost");
    _exit(status.code == IoStatus::kDeviceError && status.system_error == EBADF
              ? 0
              : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dirhead::posix
