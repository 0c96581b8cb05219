#include "platform/posix/scratch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;

using ScratchFileTest = PosixFileSystemTest;
using ScratchFileCallsTest = HookedCallsTest;

// "COUNT" is never replaced: its owner, mode and inode stay, a link to it
// stays a link, and a new one gets the mode a new header gets.
TEST_F(ScratchFileTest, AScratchFileKeepsWhatItIs) {
  Put("REAL", "old");
  ASSERT_EQ(chmod(Path("REAL").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("REAL").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(symlink("REAL", Path("COUNT").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path("REAL").c_str(), &before), 0);
  {
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &scratch).ok());
    ASSERT_TRUE(scratch->Rewrite("   1\r\n     2\r\n").ok());
  }
  struct stat after {};
  ASSERT_EQ(stat(Path("REAL").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_TRUE(S_ISLNK(ModeOf("COUNT")));
  EXPECT_EQ(Get("REAL"), "   1\r\n     2\r\n");

  struct Case {
    mode_t mask;
    mode_t mode;
  };
  const Case cases[] = {{022, 0644}, {077, 0600}, {0277, 0600}, {0, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    unlink(Path("NEW").c_str());
    const mode_t saved = umask(c.mask);
    std::unique_ptr<ScratchFile> scratch;
    const Status status = files().OpenScratch(Path("NEW"), &scratch);
    umask(saved);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(ModeOf("NEW") & 0777, c.mode);
    EXPECT_TRUE(scratch->Rewrite("n").ok());
  }
  EXPECT_THAT(Names(), ElementsAre("COUNT", "NEW", "REAL"));
}

// A device is written but never read back; a pipe or a socket is refused
// at once, without waiting for another end.
TEST_F(ScratchFileTest, AScratchDeviceIsOnlyWrittenAndAPipeIsRefused) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);
  EXPECT_EQ(OutcomeOf(TryScratch(files(), Path("FIFO"))),
            Refused(Refusal::kFifo));
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  struct Case {
    const char* device;
    Outcome rewritten;
  };
  const Case cases[] = {
      {"/dev/full", {IoStatus::kDeviceError, Refusal::kNone, ENOSPC}},
      {"/dev/null", kFine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(files().OpenScratch(c.device, &scratch).ok());
    EXPECT_EQ(OutcomeOf(scratch->Rewrite("   1\r\n")), c.rewritten);
    std::unique_ptr<Reader> reader;
    const Status read_back = scratch->ReadBack(&reader);
    EXPECT_EQ(OutcomeOf(read_back), Refused(Refusal::kCharacterDevice));
    EXPECT_EQ(read_back.path, c.device);
    EXPECT_EQ(reader, nullptr);
  }
}

// The scratch file's failures keep their errno and kind; a failed rewrite
// leaves the scratch file usable for the next.
TEST_F(ScratchFileCallsTest, AScratchFileFailsWithWhatTheSystemSaid) {
  std::unique_ptr<ScratchFile> scratch;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &scratch).ok());
  ASSERT_TRUE(scratch->Rewrite("long old text").ok());
  ActiveSystemCalls() = HookedCalls<FailOnCue>();
  struct Case {
    Call call;
    int error;
    IoStatus rewrite;    // or kOk
    IoStatus read_back;  // the read's, or kOk
  };
  const Case cases[] = {
      {Call::kWrite, ENOSPC, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kWrite, EDQUOT, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kWrite, EIO, IoStatus::kDeviceError, IoStatus::kOk},
      {Call::kFtruncate, EIO, IoStatus::kDeviceError, IoStatus::kOk},
      {Call::kFtruncate, EFBIG, IoStatus::kNoSpace, IoStatus::kOk},
      {Call::kPread, EIO, IoStatus::kOk, IoStatus::kDeviceError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " " +
                 std::strerror(c.error));
    g_failing_call = c.call;
    g_failure = c.error;
    const Status rewritten = scratch->Rewrite("new");
    std::unique_ptr<Reader> reader;
    const Status read_back = scratch->ReadBack(&reader);
    ASSERT_TRUE(read_back.ok());
    char buffer[64];
    std::size_t count = 0;
    const Status read = reader->Read(buffer, sizeof buffer, &count);
    g_failure = 0;
    EXPECT_EQ(rewritten.code, c.rewrite);
    EXPECT_EQ(read.code, c.read_back);
    for (const Status* status : {&rewritten, &read}) {
      if (!status->ok()) {
        EXPECT_EQ(status->system_error, c.error);
        EXPECT_EQ(status->path, Path("COUNT"));
      }
    }
    ASSERT_TRUE(scratch->Rewrite("next").ok());
    EXPECT_EQ(Get("COUNT"), "next");
  }
}

}  // namespace
}  // namespace dirhead::posix
