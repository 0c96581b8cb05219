#include "platform/posix/path_walk.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;

using PathWalkTest = PosixFileSystemTest;
using PathWalkCallsTest = HookedCallsTest;

// The last name of a path.
std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Backslashes separate names in every call, and a status keeps the path
// as it was given.
TEST_F(PathWalkTest, BackslashesAreSeparators) {
  area_.MakeFolder("AREA");
  Put("AREA/DIR1", std::string(700, 'x'));
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("AREA\\DIR1"), &reader).ok());
  char buffer[1024];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 700U);
  ASSERT_TRUE(reader->Close().ok());

  EXPECT_TRUE(WriteWhole(Path("AREA\\DIR1.HED"), "header").ok());
  EXPECT_EQ(Get("AREA/DIR1.HED"), "header");
  EXPECT_EQ(files().KindOf(Path("AREA\\DIR1")), PathKind::kFile);
  EXPECT_TRUE(files().Inspect(Path("AREA\\")).folder);
  std::vector<std::string> names = files().FolderNames(Path("AREA\\"));
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("DIR1", "DIR1.HED"));

  const Status missing = TryReading(files(), Path("AREA\\DIR2"));
  EXPECT_EQ(missing.code, IoStatus::kFileNotFound);
  EXPECT_EQ(missing.path, Path("AREA\\DIR2"));
}

TEST_F(PathWalkTest, ALinkStaysALinkAndItsTargetGetsTheContent) {
  area_.MakeFolder("REAL");
  Put("REAL/TARGET", "old");
  ASSERT_EQ(symlink("REAL/TARGET", Path("LINK").c_str()), 0);
  ASSERT_EQ(symlink("LINK", Path("LINK_TO_LINK").c_str()), 0);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(
      files().Replace(Path("LINK_TO_LINK"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // The temporary is beside the file that gets the content, so that the
  // rename stays on its file system.
  EXPECT_EQ(Names("REAL").size(), 2U);
  EXPECT_THAT(Names(), ElementsAre("LINK", "LINK_TO_LINK", "REAL"));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK")));
  EXPECT_TRUE(S_ISLNK(ModeOf("LINK_TO_LINK")));
  EXPECT_EQ(Get("REAL/TARGET"), "new");
  EXPECT_THAT(Names("REAL"), ElementsAre("TARGET"));
}

// Only links of this user or of root are followed, so that a link planted
// in a folder others may write cannot point the tool at a file of their
// choosing; the refusal names the link's owner.
TEST_F(PathWalkTest, LinksOfOtherUsersAreNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  Put("SECRET", "root's own");
  ASSERT_EQ(chmod(Path("SECRET").c_str(), 0600), 0);
  area_.MakeFolder("FOLDER");
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("PLANTED").c_str()), 0);
  ASSERT_EQ(symlink(Path("NEW").c_str(), Path("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink(Path("FOLDER").c_str(), Path("TO_FOLDER").c_str()), 0);
  ASSERT_EQ(symlink(Path("SECRET").c_str(), Path("ROOTS").c_str()), 0);
  // A link of this user's pointing on to one of nobody's.
  ASSERT_EQ(symlink("PLANTED", Path("VIA").c_str()), 0);
  for (const char* name : {"PLANTED", "DANGLING", "TO_FOLDER"}) {
    ASSERT_EQ(lchown(Path(name).c_str(), kNobody, kNobody), 0);
  }
  const passwd* nobody = getpwuid(kNobody);
  const std::string owner = nobody != nullptr ? nobody->pw_name : "65534";
  for (const char* name : {"PLANTED", "DANGLING", "TO_FOLDER", "VIA"}) {
    SCOPED_TRACE(name);
    for (const Status& status :
         {TryReading(files(), Path(name)), TryReplacing(files(), Path(name))}) {
      EXPECT_EQ(OutcomeOf(status), Refused(Refusal::kForeignLink));
      EXPECT_EQ(status.owner, owner);
      EXPECT_EQ(status.path, Path(name));
    }
    // Nothing is known of what is behind it.
    const PathFacts facts = files().Inspect(Path(name));
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.folder);
    EXPECT_FALSE(facts.writable);
  }
  EXPECT_EQ(Get("SECRET"), "root's own");
  EXPECT_THAT(Names(), ElementsAre("DANGLING", "FOLDER", "PLANTED", "ROOTS",
                                   "SECRET", "TO_FOLDER", "VIA"));
  // Root's own link is followed as before.
  EXPECT_TRUE(WriteWhole(Path("ROOTS"), "new").ok());
  EXPECT_EQ(Get("SECRET"), "new");
}

// A link anywhere on the path is judged as the last name's is: a folder
// on the listing path that another user made a link to a root-only folder
// leads nowhere, and a link with a second name is followed by nobody.
TEST_F(PathWalkTest, LinksAmongThePathsFoldersAreJudgedToo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make links another user owns";
  }
  area_.MakeFolder("ROOTS");
  ASSERT_EQ(chmod(Path("ROOTS").c_str(), 0700), 0);
  Put("ROOTS/DIR1", "root's listing");
  Put("ROOTS/DIR1.HED", "root's header");
  Put("ROOTS/COUNT", "root's count");
  // Another user's link where the listing folder was.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("AREA").c_str()), 0);
  ASSERT_EQ(lchown(Path("AREA").c_str(), kNobody, kNobody), 0);
  // Root's own links, each with a second name that anyone could have made.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("TWICE").c_str()), 0);
  ASSERT_EQ(link(Path("TWICE").c_str(), Path("TWICE2").c_str()), 0);
  ASSERT_EQ(symlink(Path("ROOTS/DIR1").c_str(), Path("FILE_TWICE").c_str()), 0);
  ASSERT_EQ(link(Path("FILE_TWICE").c_str(), Path("FILE_TWICE2").c_str()), 0);
  // Deeper: a folder of this user's, then the foreign link.
  area_.MakeFolder("MINE");
  ASSERT_EQ(symlink("../AREA", Path("MINE/AREA").c_str()), 0);

  // A link with a second name is told as such, whoever owns it.
  constexpr Refusal kForeign = Refusal::kForeignLink;
  constexpr Refusal kNamed = Refusal::kLinkWithOtherNames;
  const std::vector<std::pair<std::string, Refusal>> paths = {
      {"AREA/DIR1", kForeign},        {"AREA/DIR1.HED", kForeign},
      {"AREA/COUNT", kForeign},       {"TWICE/DIR1", kNamed},
      {"TWICE2/DIR1.HED", kNamed},    {"FILE_TWICE", kNamed},
      {"FILE_TWICE2", kNamed},        {"MINE/AREA/DIR1", kForeign},
      {"MINE/AREA/NEW.HED", kForeign}};
  for (const auto& [name, refusal] : paths) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    std::vector<Outcome> outcomes = {
        OutcomeOf(TryReading(files(), path)),
        OutcomeOf(TryReplacing(files(), path)),
        OutcomeOf(files().ProbeReplace(path)),
        OutcomeOf(TryScratch(files(), path)),
    };
    EXPECT_THAT(outcomes, testing::Each(Refused(refusal)));
    EXPECT_EQ(files().KindOf(path), PathKind::kOther);
  }
  for (const auto& [folder, refusal] : {std::pair{"AREA", kForeign},
                                        {"TWICE", kNamed},
                                        {"MINE/AREA", kForeign}}) {
    EXPECT_EQ(OutcomeOf(files().EnterFolder(Path(folder))), Refused(refusal))
        << folder;
  }
  EXPECT_EQ(TryReading(files(), Path("FILE_TWICE")).owner, "root");
  EXPECT_EQ(Get("ROOTS/DIR1.HED"), "root's header");
  EXPECT_EQ(Get("ROOTS/COUNT"), "root's count");
  EXPECT_THAT(Names("ROOTS"), ElementsAre("COUNT", "DIR1", "DIR1.HED"));
  // A link of root's with one name is followed, in the middle as at the
  // end.
  ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("ONCE").c_str()), 0);
  EXPECT_TRUE(TryReading(files(), Path("ONCE/DIR1")).ok());
  EXPECT_EQ(files().KindOf(Path("ONCE/DIR1")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("ROOTS/DIR1")), PathKind::kFile);
  EXPECT_TRUE(WriteWhole(Path("ONCE/DIR1.HED"), "new").ok());
  EXPECT_EQ(Get("ROOTS/DIR1.HED"), "new");
}

// A path near the longest there may be, of many short names, is walked
// name by name like any other.
TEST_F(PathWalkTest, ALongPathOfShortNames) {
  std::string path = folder();
  while (path.size() < 4070) {
    path += "d/";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  const std::string listing = path + "DIR1";
  ASSERT_EQ(WriteWhole(listing, "listing").code, IoStatus::kOk);
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(listing, &reader).ok());
  char buffer[16];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "listing");
  EXPECT_EQ(files().KindOf(listing), PathKind::kFile);
  EXPECT_TRUE(files().ProbeReplace(path + "DIR1.HED").ok());
  EXPECT_THAT(SortedNames(path), ElementsAre("DIR1"));
}

// A folder walked once stays the folder used: a swap of its name for a
// link, even one the link rule would follow, redirects no later read or
// write. A folder removed is walked anew, and a relative path leads from
// the folder EnterFolder made current.
TEST_F(PathWalkTest, AFolderWalkedOnceStaysTheFolderUsed) {
  area_.MakeFolder("AREA");
  area_.MakeFolder("ELSEWHERE");
  Put("AREA/DIR1", "area's listing");
  Put("ELSEWHERE/DIR1", "elsewhere's listing");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "first").ok());
  // What the replaced file keeps is its own, never the attributes of a
  // file the swap put at the name it was reached by.
  Put("ELSEWHERE/DIR1.HED", "elsewhere's header");
  const bool attributes = setxattr(Path("ELSEWHERE/DIR1.HED").c_str(),
                                   "user.origin", "elsewhere", 9, 0) == 0;
  ASSERT_EQ(rename(Path("AREA").c_str(), Path("MOVED").c_str()), 0);
  ASSERT_EQ(symlink("ELSEWHERE", Path("AREA").c_str()), 0);
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "second").ok());
  if (attributes) {
    EXPECT_EQ(
        getxattr(Path("MOVED/DIR1.HED").c_str(), "user.origin", nullptr, 0),
        -1);
  }
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("AREA/DIR1"), &reader).ok());
  char buffer[64];
  std::size_t count = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "area's listing");
  reader.reset();
  EXPECT_EQ(Get("MOVED/DIR1.HED"), "second");
  EXPECT_EQ(Get("ELSEWHERE/DIR1.HED"), "elsewhere's header");
  EXPECT_THAT(Names("ELSEWHERE"), ElementsAre("DIR1", "DIR1.HED"));

  // Removed and made anew: the new folder is walked, its link judged.
  ASSERT_EQ(unlink(Path("AREA").c_str()), 0);
  ASSERT_EQ(std::system(("rm -rf '" + Path("MOVED") + "'").c_str()), 0);
  area_.MakeFolder("AREA");
  ASSERT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "third").ok());
  EXPECT_EQ(Get("AREA/DIR1.HED"), "third");

  // Relative paths: from the folder entered, not from the one before.
  area_.MakeFolder("AREA/SUB");
  area_.MakeFolder("ELSEWHERE/SUB");
  const InFolder home(folder());
  PosixFileSystem files;
  ASSERT_TRUE(files.EnterFolder(Path("AREA")).ok());
  const auto write = [&](const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files.Replace("SUB/HED", Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append(bytes).ok());
    ASSERT_TRUE(file->Commit().ok());
  };
  write("in area");
  ASSERT_TRUE(files.EnterFolder(Path("ELSEWHERE")).ok());
  write("elsewhere");
  EXPECT_EQ(Get("AREA/SUB/HED"), "in area");
  EXPECT_EQ(Get("ELSEWHERE/SUB/HED"), "elsewhere");
}

// A name with no folder, and the working folder's lock, are in the
// current folder as EnterFolder leaves it, never the one a walk before
// kept.
TEST_F(PathWalkTest, ANameWithoutAFolderFollowsEnterFolder) {
  area_.MakeFolder("A");
  area_.MakeFolder("B");
  const InFolder home(folder());
  PosixFileSystem files;
  const auto write = [&](const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files.Replace("HED", Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append(bytes).ok());
    ASSERT_TRUE(file->Commit().ok());
  };
  for (const char* entered : {"A", "B"}) {
    SCOPED_TRACE(entered);
    ASSERT_TRUE(files.EnterFolder(Path(entered)).ok());
    write(std::string("in ") + entered);
    EXPECT_EQ(files.KindOf("HED"), PathKind::kFile);
    ASSERT_TRUE(files.LockWorkingFolder().ok());
    EXPECT_THAT(Names(entered), ElementsAre(".dirhead.lock", "HED"));
    files.ReleaseLock();
  }
  EXPECT_EQ(Get("A/HED"), "in A");
  EXPECT_EQ(Get("B/HED"), "in B");
  EXPECT_THAT(Names("A"), ElementsAre("HED"));
  EXPECT_THAT(Names("B"), ElementsAre("HED"));
}

std::string g_swapped_name;    // swapped when next opened
std::function<void()> g_swap;  // what it is swapped for

// A name swapped for another user's link between the look at it and its
// open redirects nothing: neither a folder on the way nor the file at the
// end is reached through the link.
TEST_F(PathWalkCallsTest, ASwapBetweenLookAndOpenRedirectsNothing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link another user owns";
  }
  area_.MakeFolder("ROOTS");
  ASSERT_EQ(chmod(Path("ROOTS").c_str(), 0700), 0);
  Put("ROOTS/DIR1", "root's listing");
  Put("ROOTS/DIR1.HED", "root's header");
  ActiveSystemCalls().openat = [](int folder, const char* name, int flags,
                                  mode_t mode) {
    if (name == g_swapped_name) {
      g_swapped_name.clear();
      g_swap();
    }
    return g_real_calls.openat(folder, name, flags, mode);
  };
  const auto plant = [&](const std::string& name) {
    return [this, name] {
      ASSERT_EQ(rename(Path(name).c_str(), Path(name + ".moved").c_str()), 0);
      ASSERT_EQ(
          symlink(Path("ROOTS/" + NameOf(name)).c_str(), Path(name).c_str()),
          0);
      ASSERT_EQ(lchown(Path(name).c_str(), kNobody, kNobody), 0);
    };
  };
  struct Case {
    const char* path;
    const char* swapped;  // the name whose open finds the link
    std::string planted;  // as the area names it
    bool replace;         // else read
  };
  const Case cases[] = {
      {"AREA/SUB/DIR1", "SUB", "AREA/SUB", false},
      {"AREA/SUB/DIR1.HED", "SUB", "AREA/SUB", true},
      {"AREA/DIR1", "DIR1", "AREA/DIR1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    area_.MakeFolder("AREA");
    area_.MakeFolder("AREA/SUB");
    Put("AREA/SUB/DIR1", "listing");
    Put("AREA/SUB/DIR1.HED", "header");
    Put("AREA/DIR1", "listing");
    g_swapped_name = c.swapped;
    g_swap = plant(c.planted);
    if (c.planted == "AREA/SUB") {
      // The folder's link leads to ROOTS itself.
      g_swap = [this] {
        ASSERT_EQ(rename(Path("AREA/SUB").c_str(), Path("AREA/OLD").c_str()),
                  0);
        ASSERT_EQ(symlink(Path("ROOTS").c_str(), Path("AREA/SUB").c_str()), 0);
        ASSERT_EQ(lchown(Path("AREA/SUB").c_str(), kNobody, kNobody), 0);
      };
    }
    const Status status = c.replace ? WriteWhole(Path(c.path), "planted")
                                    : TryReading(files(), Path(c.path));
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(g_swapped_name.empty());  // the swap was made
    EXPECT_EQ(Get("ROOTS/DIR1"), "root's listing");
    EXPECT_EQ(Get("ROOTS/DIR1.HED"), "root's header");
    EXPECT_THAT(Names("ROOTS"), ElementsAre("DIR1", "DIR1.HED"));
    // What is left fails the next round's MakeFolder.
    (void)std::system(("rm -rf '" + Path("AREA") + "'").c_str());
  }
}

}  // namespace
}  // namespace dirhead::posix
