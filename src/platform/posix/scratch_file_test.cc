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

// "COUNT" with another name, which may be a file of root's elsewhere or
// another area's "COUNT", is never written in place: it is replaced whole,
// as a header is, the link its name may be stays, and the other names keep
// what they held; once replaced, it is rewritten in place again. A second
// name given while it is open is seen at the next rewrite.
TEST_F(ScratchFileTest, AScratchFileOfMoreNamesIsReplacedWhole) {
  area_.MakeFolder("ROOTONLY");
  Put("ROOTONLY/SECRET", "root's own secret");
  ASSERT_EQ(chmod(Path("ROOTONLY/SECRET").c_str(), 0600), 0);
  ASSERT_EQ(link(Path("ROOTONLY/SECRET").c_str(), Path("COUNT").c_str()), 0);
  Put("REAL", "real");
  ASSERT_EQ(link(Path("REAL").c_str(), Path("OTHER").c_str()), 0);
  ASSERT_EQ(symlink("REAL", Path("LINKED").c_str()), 0);
  struct stat secret {};
  ASSERT_EQ(stat(Path("ROOTONLY/SECRET").c_str(), &secret), 0);
  for (const char* name : {"COUNT", "LINKED"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(files().OpenScratch(Path(name), &scratch).ok());
    ASSERT_TRUE(scratch->Rewrite("   7\r\n    12\r\n").ok());
    std::unique_ptr<Reader> reader;
    ASSERT_TRUE(scratch->ReadBack(&reader).ok());
    char buffer[64];
    std::size_t count = 0;
    ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
    EXPECT_EQ(std::string(buffer, count), "   7\r\n    12\r\n");
    struct stat replaced {};
    ASSERT_EQ(stat(Path(name).c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_nlink, 1U);
    ASSERT_TRUE(scratch->Rewrite("   8\r\n").ok());
    struct stat rewritten {};
    ASSERT_EQ(stat(Path(name).c_str(), &rewritten), 0);
    EXPECT_EQ(rewritten.st_ino, replaced.st_ino);  // in place again
    EXPECT_EQ(Get(name), "   8\r\n");
  }
  EXPECT_EQ(Get("ROOTONLY/SECRET"), "root's own secret");
  struct stat after {};
  ASSERT_EQ(stat(Path("ROOTONLY/SECRET").c_str(), &after), 0);
  EXPECT_EQ(after.st_nlink, 1U);
  EXPECT_EQ(after.st_size, secret.st_size);
  EXPECT_EQ(ModeOf("COUNT") & 07777, 0600U);  // kept, as a header keeps it
  EXPECT_TRUE(S_ISLNK(ModeOf("LINKED")));
  EXPECT_EQ(Get("OTHER"), "real");
  EXPECT_EQ(Get("REAL"), "   8\r\n");

  // A second name given since the open.
  std::unique_ptr<ScratchFile> scratch;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &scratch).ok());
  ASSERT_EQ(link(Path("COUNT").c_str(), Path("LATER").c_str()), 0);
  ASSERT_TRUE(scratch->Rewrite("   9\r\n").ok());
  EXPECT_EQ(Get("LATER"), "   8\r\n");
  EXPECT_EQ(Get("COUNT"), "   9\r\n");
  EXPECT_THAT(Names(), ElementsAre("COUNT", "LATER", "LINKED", "OTHER", "REAL",
                                   "ROOTONLY"));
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
