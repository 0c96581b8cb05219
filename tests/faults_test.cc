// Real faults on the real file system, against the built binary: what is
// left on disk after each. Run as root in CI; what a machine cannot do is
// skipped, visibly.
#include <sys/stat.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

using ::testing::HasSubstr;

const std::string kOldHeader = "old header, kept whole";
const std::string kOldCount = "old count";

std::string Report(const std::string& message, const std::string& location) {
  return "\r\n" + message + " in module DIRHEAD  at address " + location +
         "\r\n";
}

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class FaultsTest : public ::testing::Test {
 protected:
  // Two directories under "area/": the first header is written, the fault
  // meets the second.
  void SetUp() override {
    folder_.Put("ZEB.CFG",
                "2\r\nFirst\r\nSecond\r\narea/\r\nTitle\r\n\r\nBlue\r\n");
    folder_.Put("area/DIR1", "ONE.ZIP          100  01-01-96  x\r\n");
    folder_.Put("area/DIR2", "TWO.ZIP         2000  01-01-96  x\r\n");
    folder_.Put("area/DIR2.HED", kOldHeader);
    folder_.Put("COUNT", kOldCount);
  }

  void TearDown() override {
    if (!kWindows) {
      (void)std::system(
          ("chattr -R -i '" + folder_.path() + "' >/dev/null 2>&1").c_str());
    }
  }

  // No temporary file anywhere in the folder.
  void ExpectNoTemporary() const {
    for (const std::string& name : folder_.Names()) {
      EXPECT_EQ(name.find(".dirhead-"), std::string::npos) << name;
    }
  }

  // The run stopped at directory 2 with `report` and `diagnosis`: header 1
  // new, header 2 old, COUNT with directory 2's numbers or old.
  void ExpectStoppedAtSecond(const RunResult& result, const std::string& report,
                             const std::string& diagnosis,
                             const std::string& count) const {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "Creating & Updating  area/DIR1.HED\r\n" + report);
    EXPECT_EQ(result.error_output, diagnosis);
    EXPECT_EQ(folder_.Get("area/DIR1.HED").size(), 791U);
    EXPECT_EQ(folder_.Get("area/DIR2.HED"), kOldHeader);
    EXPECT_EQ(folder_.Get("COUNT"), count);
    ExpectNoTemporary();
  }

  ScratchFolder folder_;
};

const std::string kSecondCount = "   1\r\n     2\r\n";
const std::string kReadOnlySecond =
    "dirhead: area/DIR2.HED: Path/File access error; the file is read-only: "
    "make it writable, or delete it\n";
const std::string kNotThisUsersSecond =
    "dirhead: area/DIR2.HED: Path/File access error; the user running "
    "dirhead may not write the file, though some may: check its owner, its "
    "mode and its attributes\n";

TEST_F(FaultsTest, FullDisk) {
  if (kWindows) {
    GTEST_SKIP() << "needs a tmpfs mounted in a private namespace";
  }
  if (!IsRoot() || !Succeeds("unshare -m true")) {
    GTEST_SKIP() << "needs root and unshare -m for a private tmpfs";
  }
  // area/ becomes a small tmpfs holding the listings and the old header,
  // filled to the last byte; the run's results are copied out before the
  // mount goes away with the namespace.
  const RunResult result = RunShell(
      folder_.path(),
      "mkdir saved && cp -a area/. saved/ && "
      "unshare -m sh -c '"
      "mount -t tmpfs -o size=64k tmpfs area && cp -a saved/. area/ && "
      "(dd if=/dev/zero of=area/filler bs=1k count=128 2>/dev/null; true) && "
      "\"$DIRHEAD\"; status=$?; rm area/filler; cp -a area/. out/ 2>/dev/null "
      "|| (mkdir out && cp -a area/. out/); exit $status'");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.output, HasSubstr(" in module DIRHEAD  at address "));
  EXPECT_THAT(result.output, HasSubstr("Disk full"));
  EXPECT_EQ(folder_.Get("out/DIR2.HED"), kOldHeader);
  ExpectNoTemporary();
}

TEST_F(FaultsTest, FileSizeLimit) {
  if (kWindows) {
    GTEST_SKIP() << "needs the shell's file size limit (ulimit -f)";
  }
#ifdef DIRHEAD_TSAN
  GTEST_SKIP() << "ThreadSanitizer's runtime dies of a file size limit of 0 "
                  "before the tool starts";
#endif
  // With SIGXFSZ ignored by the tool, the limit is a plain full disk; the
  // first file written is COUNT.
  const RunResult result =
      RunShell(folder_.path(), "ulimit -f 0 && exec \"$DIRHEAD\"");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Disk full", "0210:0020"));
  EXPECT_EQ(folder_.Get("COUNT"), kOldCount);
  EXPECT_FALSE(folder_.Exists("area/DIR1.HED"));
  ExpectNoTemporary();
}

TEST_F(FaultsTest, ReadOnlyHeaderFile) {
  chmod(folder_.Path("area/DIR2.HED").c_str(), 0444);
  const RunResult result = RunDirhead(folder_.path());
  ExpectStoppedAtSecond(result, Report("Path/File access error", "0300:0030"),
                        kReadOnlySecond, kSecondCount);
}

TEST_F(FaultsTest, ImmutableHeaderFile) {
  if (kWindows) {
    GTEST_SKIP() << "needs chattr +i";
  }
  if (!IsRoot() ||
      !Succeeds("chattr +i '" + folder_.Path("area/DIR2.HED") + "'")) {
    GTEST_SKIP() << "chattr +i is not supported here";
  }
  const RunResult result = RunDirhead(folder_.path());
  ExpectStoppedAtSecond(result, Report("Path/File access error", "0300:0030"),
                        kNotThisUsersSecond, kSecondCount);
}

TEST_F(FaultsTest, ReadOnlyFolder) {
  if (kWindows) {
    GTEST_SKIP() << "needs a read-only bind mount";
  }
  if (!IsRoot() || !Succeeds("unshare -m true")) {
    GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  }
  folder_.Put("area/DIR1.HED", kOldHeader);
  const RunResult result =
      RunShell(folder_.path(),
               "unshare -m sh -c 'mount --bind area area && "
               "mount -o remount,ro,bind area area && exec \"$DIRHEAD\"'");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Path/File access error", "0300:0030"));
  EXPECT_EQ(result.error_output,
            "dirhead: area/DIR1.HED: Path/File access error; the folder area/ "
            "is read-only: the new file is written beside the old one and "
            "renamed over it, so the folder must take new files\n");
  EXPECT_EQ(folder_.Get("area/DIR1.HED"), kOldHeader);
  EXPECT_EQ(folder_.Get("COUNT"), "   1\r\n     0\r\n");
  ExpectNoTemporary();
}

TEST_F(FaultsTest, MissingPrefixFolder) {
  folder_.Put("ZEB.CFG", "1\r\nFirst\r\nnowhere/\r\nTitle\r\n\r\nBlue\r\n");
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Path not found", "0200:0020"));
  EXPECT_EQ(result.error_output,
            "dirhead: nowhere/DIR1: Path not found; the folder nowhere/ that "
            "the listing prefix on ZEB.CFG line 3 names does not exist: "
            "correct the prefix, or make the folder and the listings in it "
            "(mkdir -p nowhere/)\n");
  EXPECT_EQ(folder_.Get("COUNT"), kOldCount);
}

TEST_F(FaultsTest, FolderWhereCountShouldBe) {
  ASSERT_TRUE(std::filesystem::remove(folder_.Path("COUNT")));
  ASSERT_TRUE(std::filesystem::create_directory(folder_.Path("COUNT")));
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Path/File access error", "0210:0010"));
  EXPECT_EQ(result.error_output,
            "dirhead: COUNT: Path/File access error; a folder has the name the "
            "file needs: rename or remove the folder\n");
  EXPECT_FALSE(folder_.Exists("area/DIR1.HED"));
  ExpectNoTemporary();
}

TEST_F(FaultsTest, HeaderPathIsASymbolicLink) {
  if (kWindows) {
    GTEST_SKIP() << "symbolic links need a privilege on Windows; "
                    "the POSIX build follows them";
  }
  folder_.Put("real/target.hed", kOldHeader);
  std::filesystem::create_symlink("../real/target.hed",
                                  folder_.Path("area/DIR1.HED"));
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.Path("area/DIR1.HED")));
  EXPECT_EQ(folder_.Get("real/target.hed").size(), 791U);
  ExpectNoTemporary();
}

TEST_F(FaultsTest, LinkPlantedByAnotherUserIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "links have no owner to check on Windows, and making one "
                  "takes a privilege there";
#else
  if (!IsRoot()) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  // What anyone who may write the folder could leave for a run as root.
  folder_.Put("secret", "root's own");
  ASSERT_EQ(unlink(folder_.Path("COUNT").c_str()), 0);
  ASSERT_EQ(symlink("secret", folder_.Path("COUNT").c_str()), 0);
  ASSERT_EQ(lchown(folder_.Path("COUNT").c_str(), 65534, 65534), 0);
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Path/File access error", "0210:0010"));
  const std::string owner = getpwuid(65534) != nullptr
                                ? std::string(getpwuid(65534)->pw_name)
                                : std::string("65534");
  EXPECT_EQ(result.error_output,
            "dirhead: COUNT: Path/File access error; it is a symbolic link "
            "owned by " +
                owner +
                ", and dirhead follows only links of its own user or of "
                "root\n");
  EXPECT_EQ(folder_.Get("secret"), "root's own");
  ExpectNoTemporary();
#endif
}

TEST_F(FaultsTest, UnprivilegedUserOnFilesItMayNotWrite) {
  if (kWindows) {
    GTEST_SKIP() << "needs root and setpriv";
  }
  if (!IsRoot() || !Succeeds("command -v setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  // The folders let anyone create files, so only the check of the header
  // file itself stops the replacement.
  chmod(folder_.path().c_str(), 0777);
  chmod(folder_.Path("area").c_str(), 0777);
  chmod(folder_.Path("COUNT").c_str(), 0666);
  chmod(folder_.Path("area/DIR2.HED").c_str(), 0644);  // root's
  // A copy of the binary where that user can reach it, wherever the build
  // is.
  const RunResult result = RunShell(
      folder_.path(),
      "cp \"$DIRHEAD\" /tmp/dirhead-as-nobody.$$ && "
      "chmod 0755 /tmp/dirhead-as-nobody.$$ && "
      "setpriv --reuid=65534 --regid=65534 --clear-groups "
      "/tmp/dirhead-as-nobody.$$; status=$?; rm -f /tmp/dirhead-as-nobody.$$; "
      "exit $status");
  ExpectStoppedAtSecond(result, Report("Path/File access error", "0300:0030"),
                        kNotThisUsersSecond, kSecondCount);
}

TEST_F(FaultsTest, ClosedPipeIsADeviceErrorNotADeath) {
  // The progress line of directory 1 cannot be written: the header file
  // it was written for keeps its old content.
  folder_.Put("area/DIR1.HED", kOldHeader);
  const RunResult result = RunDirheadIntoClosedPipe(folder_.path());
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "dirhead: standard output: Device I/O error; nothing takes the "
            "standard output any more (a closed pipe?)\n");
  EXPECT_EQ(folder_.Get("area/DIR1.HED"), kOldHeader);
  ExpectNoTemporary();
}

TEST_F(FaultsTest, ClosedStandardDescriptorsReachNoFile) {
  if (kWindows) {
    GTEST_SKIP() << "needs a shell to close descriptors; Windows handles "
                    "are never handed to files opened later";
  }
  // With 0, 1 and 2 closed, the first files opened would get them, and the
  // progress line would land in a header; instead it cannot be written.
  for (const char* closing : {">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    folder_.Put("area/DIR1.HED", kOldHeader);
    const RunResult result =
        RunShell(folder_.path(), std::string("exec \"$DIRHEAD\" ") + closing);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(folder_.Get("area/DIR1.HED"), kOldHeader);
    EXPECT_EQ(folder_.Get("area/DIR2.HED"), kOldHeader);
    EXPECT_EQ(folder_.Get("COUNT"), "   1\r\n     0\r\n");
    ExpectNoTemporary();
  }
}

TEST_F(FaultsTest, NonBlockingOutputIsWaitedFor) {
  if (kWindows) {
    GTEST_SKIP() << "non-blocking descriptors are POSIX";
  }
  // Three hundred progress lines are more than the pipe holds.
  std::string configuration = "300\r\n";
  for (int j = 1; j <= 300; ++j) {
    configuration += "Area\r\n";
    folder_.Put("area/DIR" + std::to_string(j), "");
  }
  folder_.Put("ZEB.CFG", configuration + "area/\r\nTitle\r\n\r\nBlue\r\n");
  const RunResult result = RunDirheadIntoSlowPipe(folder_.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.output,
              ::testing::EndsWith("Creating & Updating  area/DIR300.HED\r\n"));
}

// A FIFO or a device where a file should be: the run ends at once with an
// access error, whatever waits or never ends behind it.
TEST(SpecialFilesTest, EndTheRunAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev are POSIX; the Windows devices are tested "
                  "with the Windows file system";
#else
  struct Case {
    std::string name;
    std::string device;  // linked to; a FIFO when empty
    std::string report;
  };
  const Case cases[] = {
      {"ZEB.CFG", "", Report("Path/File access error", "0100:0010")},
      {"area/DIR1", "", Report("Path/File access error", "0200:0020")},
      {"COUNT", "", Report("Path/File access error", "0210:0010")},
      {"area/DIR1.HED", "", Report("Path/File access error", "0300:0030")},
      {"area/DIR1", "/dev/zero", Report("Path/File access error", "0200:0020")},
      {"COUNT", "/dev/zero", Report("Path/File access error", "0210:0040")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.device);
    ScratchFolder folder;
    folder.Put("ZEB.CFG", "1\r\nFirst\r\narea/\r\nTitle\r\n\r\nBlue\r\n");
    folder.Put("area/DIR1", "ONE.ZIP          100  01-01-96  x\r\n");
    (void)unlink(folder.Path(c.name).c_str());
    if (c.device.empty()) {
      ASSERT_EQ(mkfifo(folder.Path(c.name).c_str(), 0666), 0);
    } else {
      ASSERT_EQ(symlink(c.device.c_str(), folder.Path(c.name).c_str()), 0);
    }
    const RunResult result = RunDirhead(folder.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, c.report);
    EXPECT_EQ(result.error_output,
              "dirhead: " + c.name + ": Path/File access error; it is " +
                  (c.device.empty() ? "a FIFO" : "a character device") +
                  ", not a regular file: dirhead reads and replaces only "
                  "regular files\n");
  }
#endif
}

TEST_F(FaultsTest, AnotherRunInTheFolderStopsThisOneBeforeItTouchesAnything) {
  if (kWindows) {
    GTEST_SKIP() << "needs flock(1); WindowsBinaryTest holds the lock with a "
                    "run of its own";
  }
  if (!Succeeds("command -v flock")) {
    GTEST_SKIP() << "needs flock(1) to hold the folder's lock";
  }
  // flock holds the lock file as a run in progress would: a file of mode
  // 0600 (one that others may open is made anew, as anyone may lock it).
  const RunResult result =
      RunShell(folder_.path(), "umask 077; flock .dirhead.lock \"$DIRHEAD\"");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, Report("Permission denied", "0100:0008"));
  EXPECT_EQ(result.error_output,
            "dirhead: current folder: Permission denied; another dirhead "
            "run holds this folder's lock: let it end before starting a run "
            "here\n");
  EXPECT_EQ(folder_.Get("COUNT"), kOldCount);
  EXPECT_EQ(folder_.Get("area/DIR2.HED"), kOldHeader);
  EXPECT_FALSE(folder_.Exists("area/DIR1.HED"));
}

TEST_F(FaultsTest, LeftoverTemporaryDoesNotDisturbALaterRun) {
  // What a run killed outright may leave behind.
  folder_.Put("area/.DIR2.HED.dirhead-Ab12Cd", "half a hea");
  const RunResult result = RunDirhead(folder_.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(folder_.Get("area/DIR2.HED").size(), 791U);
  EXPECT_EQ(folder_.Get("area/.DIR2.HED.dirhead-Ab12Cd"), "half a hea");
}

}  // namespace
}  // namespace dirhead::testing
