#include "platform/posix/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"
#include "testing/file_system_contract.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The scratch area as the contract suite sees every file system.
class PosixArea : public FileSystemUnderTest {
 public:
  FileSystem& files() override { return area_.files(); }
  std::string Path(const std::string& name) override {
    return area_.Path(name);
  }
  void Put(const std::string& name, const std::string& bytes) override {
    area_.Put(name, bytes);
  }
  std::optional<std::string> Get(const std::string& name) override {
    return area_.Get(name);
  }
  void MakeFolder(const std::string& name) override { area_.MakeFolder(name); }
  void MakeReadOnly(const std::string& name) override {
    area_.MakeReadOnly(name);
  }
  std::vector<std::string> Names(const std::string& folder) override {
    return area_.Names(folder);
  }

 private:
  ScratchArea area_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContractTest, PosixArea);

namespace {

using FileSystemTest = PosixFileSystemTest;
using FileSystemCallsTest = HookedCallsTest;

bool UndoingSignalsHeld() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 || sigismember(&mask, SIGTERM) == 1 ||
         sigismember(&mask, SIGHUP) == 1;
}

// MayReadBefore answers from the folders kept as the default answers from
// KindOf, for every kind of name, in a kept folder or not.
TEST_F(FileSystemTest, MayReadBeforeAnswersAsTheDefault) {
  area_.MakeFolder("D");
  Put("D/PLAIN", "p");
  Put("D/TWICE", "t");
  ASSERT_EQ(link(Path("D/TWICE").c_str(), Path("D/TWICE2").c_str()), 0);
  ASSERT_EQ(symlink("PLAIN", Path("D/LINK").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("D/FIFO").c_str(), 0600), 0);
  area_.MakeFolder("D/SUB");
  ASSERT_EQ(symlink("D", Path("VIA").c_str()), 0);
  const std::vector<std::string> names = {
      "D/PLAIN",  "D/TWICE", "D/LINK",   "D/FIFO",    "D/SUB",
      "D/NONE",   "D/SUB/",  "D/SUB/.",  "VIA/PLAIN", "VIA/NONE",
      "D\\PLAIN", "NONE/X",  "D/PLAIN/X"};
  for (const bool kept : {false, true}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (kept ? " kept" : ""));
      const std::string path = Path(name);
      EXPECT_EQ(files().MayReadBefore(path, {}),
                files().FileSystem::MayReadBefore(path, {}));
      EXPECT_EQ(files().MayReadBefore("", {&path, 1}),
                files().FileSystem::MayReadBefore("", {&path, 1}));
    }
  }
}

// What the diagnosis of a failed run may look at agrees with what Replace
// refuses, links followed as the opens follow them.
TEST_F(FileSystemTest, InspectSeesWhatTheOpensSee) {
  area_.MakeFolder("AREA");
  Put("AREA/DIR1.HED", "header");
  ASSERT_EQ(chmod(Path("AREA/DIR1.HED").c_str(), 0444), 0);
  ASSERT_EQ(symlink("AREA", Path("TO_AREA").c_str()), 0);
  ASSERT_EQ(symlink("AREA/DIR1.HED", Path("TO_HED").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0666), 0);
  struct Case {
    std::string name;
    bool exists;
    bool folder;
    bool writable;
  };
  const Case cases[] = {
      {"AREA/DIR1.HED", true, false, false},  // even for root
      {"TO_HED", true, false, false},
      {"TO_AREA", true, true, true},
      {"FIFO", true, false, true},
      {"AREA/DIR2", false, false, false},
      {"AREA/DIR1.HED/DIR2", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathFacts facts = files().Inspect(Path(c.name));
    EXPECT_EQ(facts.exists, c.exists);
    EXPECT_EQ(facts.folder, c.folder);
    EXPECT_EQ(facts.writable, c.writable);
  }
  EXPECT_TRUE(files().Inspect("").folder);  // the current folder
  EXPECT_EQ(files().KindOf(Path("TO_HED")), PathKind::kOther);
  EXPECT_EQ(files().KindOf(Path("FIFO")), PathKind::kOther);
  EXPECT_THAT(files().FolderNames(Path("NOWHERE")), IsEmpty());
}

// Only a file with one name, reached through no link, may be read ahead:
// a listing that is a second name of "COUNT", which is rewritten in place,
// or of a header, changes as the run writes.
TEST_F(FileSystemTest, AFileWithASecondNameIsNoPlainFile) {
  area_.MakeFolder("AREA");
  Put("COUNT", "1 2");
  Put("AREA/DIR2", "listing");
  ASSERT_EQ(link(Path("COUNT").c_str(), Path("AREA/DIR1").c_str()), 0);
  ASSERT_EQ(symlink("DIR2", Path("AREA/DIR3").c_str()), 0);
  struct Case {
    const char* name;
    PathKind kind;
  };
  const Case cases[] = {
      {"AREA/DIR1", PathKind::kOther},  // COUNT's second name
      {"COUNT", PathKind::kOther},      // and COUNT itself
      {"AREA/DIR2", PathKind::kFile},
      {"AREA/DIR3", PathKind::kOther},  // a link
      {"AREA/DIR4", PathKind::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files().KindOf(Path(c.name)), c.kind);
  }
  ASSERT_EQ(unlink(Path("COUNT").c_str()), 0);
  EXPECT_EQ(files().KindOf(Path("AREA/DIR1")), PathKind::kFile);
}

// For what this user may not write, Inspect names who may by the bits:
// the owner and the group each only where their bits let them (a folder
// takes a file from who may write and search it), by number where the
// system has no name; nobody where this user may write after all.
TEST_F(FileSystemTest, InspectNamesWhoMayWriteWhatThisUserMayNot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs files of another user's";
  }
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  constexpr uid_t kNoName = 54321;
  struct Case {
    std::string name;
    bool folder;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string writing_owner;
    std::string writing_group;
  };
  const Case cases[] = {
      {"F644", false, 0644, 0, 0, "root", ""},
      {"F664", false, 0664, 0, 0, "root", "root"},
      {"F464", false, 0464, 0, 0, "", "root"},
      {"F444", false, 0444, 0, 0, "", ""},
      {"F666", false, 0666, 0, 0, "", ""},  // this user may write it
      {"F644_NO_NAME", false, 0644, kNoName, kNoName, "54321", ""},
      {"F664_NO_NAME", false, 0664, kNoName, kNoName, "54321", "54321"},
      {"D755", true, 0755, 0, 0, "root", ""},
      {"D775", true, 0775, 0, 0, "root", "root"},
      {"D665", true, 0665, 0, 0, "", ""},  // written, never searched
      {"D575", true, 0575, 0, 0, "", "root"},
      {"D777", true, 0777, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      area_.MakeFolder(c.name);
    } else {
      Put(c.name, "x");
    }
    ASSERT_EQ(chown(Path(c.name).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(Path(c.name).c_str(), c.mode), 0);
  }
  // Looked at by another user, in a process of its own: each case's line,
  // "owner/group".
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    PosixFileSystem as_nobody;
    std::string lines;
    for (const Case& c : cases) {
      const PathFacts facts = as_nobody.Inspect(Path(c.name));
      lines += facts.writing_owner + "/" + facts.writing_group +
               (facts.exists ? "" : " missing") + "\n";
    }
    // A short write shows as lines missing below.
    (void)write(results[1], lines.data(), lines.size());
    _exit(0);
  }
  close(results[1]);
  std::string lines;
  std::array<char, 4096> chunk{};
  for (ssize_t got = 0;
       (got = read(results[0], chunk.data(), chunk.size())) > 0;) {
    lines.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream seen(lines);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(seen, line));
    EXPECT_EQ(line, c.writing_owner + "/" + c.writing_group);
  }
  // This user may write everything here: nobody else is named.
  for (const Case& c : cases) {
    const PathFacts facts = files().Inspect(Path(c.name));
    if (facts.writable) {
      EXPECT_EQ(facts.writing_owner + "/" + facts.writing_group, "/") << c.name;
    }
  }
}

// The current folder changes only to a folder the link rule lets it reach;
// every refusal keeps the path and its errno.
TEST_F(FileSystemTest, EnteringAFolder) {
  area_.MakeFolder("D");
  Put("F", "f");
  ASSERT_EQ(symlink("D", Path("TO_D").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(symlink("D", Path("FOREIGN").c_str()), 0);
    ASSERT_EQ(lchown(Path("FOREIGN").c_str(), kNobody, kNobody), 0);
  }
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  struct Case {
    const char* name;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"D", kFine},
      {"TO_D", kFine},
      {"NONE", {IoStatus::kPathNotFound, Refusal::kNone, ENOENT}},
      {"F", {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
      {"F/D", {IoStatus::kPathNotFound, Refusal::kNone, ENOTDIR}},
  };
  if (root) {
    cases.push_back({"FOREIGN", Refused(Refusal::kForeignLink)});
  }
  struct stat folder {};
  ASSERT_EQ(stat(Path("D").c_str(), &folder), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = files().EnterFolder(Path(c.name));
    EXPECT_EQ(OutcomeOf(status), c.outcome);
    struct stat current {};
    ASSERT_EQ(stat(".", &current), 0);
    if (status.ok()) {
      EXPECT_EQ(current.st_ino, folder.st_ino);
    } else {
      EXPECT_EQ(status.path, Path(c.name));
    }
    ASSERT_EQ(fchdir(home), 0);
  }
  close(home);
}

// A file system that goes first takes its open replacements' temporaries
// with it; the objects left fail whatever they are asked.
TEST_F(FileSystemTest, AFileSystemDestroyedFirstDropsItsReplacements) {
  Put("HED", "old");
  const std::size_t descriptors = OpenDescriptorCount();
  std::unique_ptr<Replacement> file;
  {
    PosixFileSystem other;
    ASSERT_TRUE(other.Replace(Path("HED"), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append("new").ok());
  }
  EXPECT_THAT(Names(), ElementsAre("HED"));
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  const Outcome gone = {IoStatus::kOther, Refusal::kNone, EBADF};
  EXPECT_EQ(OutcomeOf(file->Append("more")), gone);
  EXPECT_EQ(OutcomeOf(file->Sync()), gone);
  EXPECT_EQ(OutcomeOf(file->Commit()), gone);
  file.reset();
  EXPECT_EQ(Get("HED"), "old");
}

// Readers on other threads while this one replaces files in groups, as the
// run reads listings ahead.
TEST_F(FileSystemTest, ReadersOnOtherThreadsWhileReplacing) {
  area_.MakeFolder("D");
  std::vector<std::string> listings;
  for (std::size_t i = 0; i < 4; ++i) {
    listings.emplace_back(100000 + i, static_cast<char>('a' + i));
    Put(Numbered("L", i), listings.back());
  }
  std::atomic<bool> stop = false;
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> readers(4);
  for (std::thread& thread : readers) {
    thread = std::thread([&] {
      std::vector<char> buffer(4096);
      do {
        for (std::size_t i = 0; i < listings.size(); ++i) {
          std::unique_ptr<Reader> reader;
          std::string bytes;
          if (files().OpenForReading(Path(Numbered("L", i)), &reader).ok()) {
            std::size_t count = 0;
            while (reader->Read(buffer.data(), buffer.size(), &count).ok() &&
                   count > 0) {
              bytes.append(buffer.data(), count);
            }
          }
          mismatches += bytes == listings[i] ? 0 : 1;
        }
      } while (!stop);
    });
  }
  // A failed assertion leaves only the lambda, so that the readers are
  // still stopped and joined.
  const auto replace_in_groups = [&] {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::unique_ptr<Replacement>> group(3);
      for (std::size_t i = 0; i < group.size(); ++i) {
        const std::string name = "D/H" + std::to_string(i);
        ASSERT_TRUE(
            files().Replace(Path(name), Durability::kDurable, &group[i]).ok());
        ASSERT_TRUE(group[i]->Append(name + std::to_string(round)).ok());
      }
      for (const auto& file : group) {
        ASSERT_TRUE(file->Sync().ok());
      }
      for (const auto& file : group) {
        ASSERT_TRUE(file->Commit().ok());
      }
      ASSERT_TRUE(files().SyncFolders().ok());
    }
  };
  replace_in_groups();
  stop = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_THAT(Names("D"), ElementsAre("H0", "H1", "H2"));
  EXPECT_EQ(Get("D/H2"), "D/H219");
}

int g_calls_before_throw = 0;

bool ThrowOnCue(Call /*call*/) {
  if (g_calls_before_throw > 0 && --g_calls_before_throw == 0) {
    throw std::bad_alloc();
  }
  return false;
}

// Running out of memory at any moment, even from inside a system call,
// leaves no temporary, no descriptor, no entry in the handler's table and
// no signal held.
TEST_F(FileSystemCallsTest, AnExceptionAtAnyCallLeavesNothingBehind) {
  area_.MakeFolder("D");
  Put("D/OLD", "old");
  ASSERT_EQ(chmod(Path("D/OLD").c_str(), 0640), 0);
  // Without user attributes, the rounds go on without one to keep.
  (void)setxattr(Path("D/OLD").c_str(), "user.origin", "nightly", 7, 0);
  Put("D/SECOND", "old");
  const std::size_t descriptors = OpenDescriptorCount();
  ActiveSystemCalls() = HookedCalls<ThrowOnCue>();
  const auto nothing_left = [&] {
    EXPECT_THAT(Names("D"), ElementsAre("OLD", "SECOND"));
    EXPECT_EQ(Get("D/OLD"), "old");
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(UndoingSignalsHeld());
  };

  struct Case {
    std::string path;
    Durability durability;
  };
  const Case cases[] = {
      {Path("D/OLD"), Durability::kDurable},
      {Path("D/NEW"), Durability::kScratch},
      {"/dev/null", Durability::kDurable},
  };
  // Each round on a file system of its own, so that every folder is
  // walked anew and the folders it keeps go with it.
  for (const Case& c : cases) {
    bool threw = true;
    for (int cue = 1; threw && cue < 50; ++cue) {
      SCOPED_TRACE(c.path + " " + std::to_string(cue));
      {
        PosixFileSystem files;
        g_calls_before_throw = cue;
        try {
          // A second durable replacement open makes the Sync a group's.
          std::unique_ptr<Replacement> second;
          std::unique_ptr<Replacement> file;
          ASSERT_TRUE(
              files.Replace(Path("D/SECOND"), Durability::kDurable, &second)
                  .ok());
          ASSERT_TRUE(files.Replace(c.path, c.durability, &file).ok());
          ASSERT_TRUE(file->Append("new").ok());
          ASSERT_TRUE(file->Sync().ok());
          threw = false;
        } catch (const std::bad_alloc&) {
        }
        g_calls_before_throw = 0;
      }
      nothing_left();
    }
    EXPECT_FALSE(threw);
  }

  bool threw = true;
  for (int cue = 1; threw && cue < 50; ++cue) {
    SCOPED_TRACE(cue);
    {
      PosixFileSystem files;
      g_calls_before_throw = cue;
      try {
        std::unique_ptr<Reader> reader;
        ASSERT_TRUE(files.OpenForReading(Path("D/OLD"), &reader).ok());
        char buffer[16];
        std::size_t count = 0;
        ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
        threw = false;
      } catch (const std::bad_alloc&) {
      }
      g_calls_before_throw = 0;
    }
    nothing_left();
  }
  EXPECT_FALSE(threw);
}

}  // namespace
}  // namespace dirhead::posix
