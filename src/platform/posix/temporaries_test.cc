#include "platform/posix/temporaries.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;

using TemporariesTest = PosixFileSystemTest;

TEST_F(TemporariesTest, TheLongestNamesFitTheirTemporary) {
  for (const std::size_t length : {255U, 240U, 239U, 1U}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_TRUE(WriteWhole(Path(name), "new").ok());
    EXPECT_EQ(Get(name), "new");
    EXPECT_THAT(Names(), ElementsAre(name));
    ASSERT_EQ(unlink(Path(name).c_str()), 0);
  }
}

// A short name at the end of a long path: the temporary's path fits
// wherever the target's does, down to borrowing none of the name; only
// where even that is too long is the name refused, and nothing made.
TEST_F(TemporariesTest, TheLongestPathsFitTheirTemporary) {
  struct Case {
    char filler;  // each case in a folder tree of its own
    std::size_t folder_length;
    std::string name;
    IoStatus code;
  };
  const Case cases[] = {
      {'a', 4076, "DIR1.HED", IoStatus::kOk},  // 3 bytes of the name borrowed
      {'b', 4079, "DIR1.HED", IoStatus::kOk},  // none borrowed
      {'c', 4079, std::string(16, 'n'), IoStatus::kOk},   // 4,095 bytes
      {'d', 3900, std::string(195, 'n'), IoStatus::kOk},  // a long name cut
      {'e', 4080, "DIR1.HED", IoStatus::kBadName},        // no room at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filler);
    // Names of 150 bytes, then one that makes up the length.
    std::string path = folder();
    while (path.size() < c.folder_length) {
      const std::size_t left = c.folder_length - path.size();
      path += std::string(left > 201 ? 150 : left - 1, c.filler) + "/";
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    ASSERT_EQ(path.size(), c.folder_length);
    const std::string target = path + c.name;
    ASSERT_LE(target.size(), 4095U);
    const Status status = WriteWhole(target, "new");
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.system_error, 0);  // the platform's own judgement
    EXPECT_EQ(status.path, status.ok() ? "" : target);
    EXPECT_EQ(SortedNames(path), c.code == IoStatus::kOk
                                     ? std::vector<std::string>{c.name}
                                     : std::vector<std::string>{});
  }
}

// The first replacement in a folder removes the temporaries of this
// user's whose writer is gone, and nothing else: not this process's, not
// another user's, not what only looks like one, not another folder's.
TEST_F(TemporariesTest, TheFirstReplacementClearsWhatDeadRunsLeft) {
  const pid_t dead = fork();
  if (dead == 0) {
    _exit(0);
  }
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string own = std::to_string(getpid());
  const std::string start = std::to_string(StartTimeOfThisProcess());
  const std::string gone = std::to_string(dead);
  area_.MakeFolder("AREA");
  area_.MakeFolder("OTHER");
  struct Case {
    std::string name;
    bool removed;
    bool foreign = false;
  };
  std::vector<Case> cases = {
      {".DIR1.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", true},
      {".COUNT.dirhead-" + gone + "-0-zzzzzz", true},
      // This very process, with its start time and with another.
      {".DIR2.HED.dirhead-" + own + "-" + start + "-Ab12Cd", false},
      {".DIR3.HED.dirhead-" + own + "-" + start + "1-Ab12Cd", true},
      // Names of other forms.
      {".DIR4.HED.dirhead-Ab12Cd", false},
      {"DIR5.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", false},
      {".DIR6.HED.dirhead-" + gone + "-" + start + "-Ab12C", false},
      {".DIR7.HED.dirhead-" + gone + "-" + start + "-Ab12Cd.x", false},
      {".DIR8.HED.dirhead--" + gone + "-" + start + "-Ab12Cd", false},
      {".dirhead-" + gone + "-" + start + "-Ab12Cd", false},
      {"DIR9", false},
  };
  if (geteuid() == 0) {
    cases.push_back(
        {".DIRA.HED.dirhead-" + gone + "-" + start + "-Ab12Cd", false, true});
  }
  for (const Case& c : cases) {
    Put("AREA/" + c.name, "half");
    Put("OTHER/" + c.name, "half");
    if (c.foreign) {
      ASSERT_EQ(chown(Path("AREA/" + c.name).c_str(), kNobody, kNobody), 0);
    }
  }
  // What is not a regular file stays too.
  const std::string link_name = ".L.dirhead-" + gone + "-" + start + "-Ab12Cd";
  ASSERT_EQ(symlink("DIR9", Path("AREA/" + link_name).c_str()), 0);
  const std::string folder_name =
      ".F.dirhead-" + gone + "-" + start + "-Ab12Cd";
  area_.MakeFolder("AREA/" + folder_name);

  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "header").ok());
  std::vector<std::string> kept = {"DIR1.HED", link_name, folder_name};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(area_.Get("AREA/" + c.name).has_value(), !c.removed);
    EXPECT_EQ(Get("OTHER/" + c.name), "half");
    if (!c.removed) {
      kept.push_back(c.name);
    }
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names("AREA"), kept);

  // Only the first time: what is left later waits for the next run.
  const std::string later = ".DIR2.HED.dirhead-" + gone + "-0-Ab12Cd";
  Put("AREA/" + later, "half");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR2.HED"), "header").ok());
  EXPECT_EQ(Get("AREA/" + later), "half");
}

}  // namespace
}  // namespace dirhead::posix
