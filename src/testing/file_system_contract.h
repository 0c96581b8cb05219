// For tests: what every FileSystem promises, as one typed suite that each
// implementation's test instantiates with a scratch area of its own. A
// case here holds for the in-memory fake as for the real disks, so the
// fake never promises the run more than the machine gives.
#ifndef DIRHEAD_TESTING_FILE_SYSTEM_CONTRACT_H_
#define DIRHEAD_TESTING_FILE_SYSTEM_CONTRACT_H_

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace dirhead {

// One implementation in a scratch area of its own, with a way around it to
// set files up and look at them. Names are relative to the area and use
// "/" between folders.
class FileSystemUnderTest {
 public:
  virtual ~FileSystemUnderTest() = default;
  virtual FileSystem& files() = 0;
  // The path the run would hand the file system for `name`.
  virtual std::string Path(const std::string& name) = 0;
  virtual void Put(const std::string& name, const std::string& bytes) = 0;
  // The file's bytes, or nothing when there is no file of that name.
  virtual std::optional<std::string> Get(const std::string& name) = 0;
  virtual void MakeFolder(const std::string& name) = 0;
  // Takes every write permission from the file.
  virtual void MakeReadOnly(const std::string& name) = 0;
  // The names in the folder (the area itself for ""), sorted, temporary
  // files included.
  virtual std::vector<std::string> Names(const std::string& folder) = 0;
};

template <typename Area>
class FileSystemContractTest : public ::testing::Test {
 protected:
  FileSystem& files() { return area_.files(); }
  std::string Path(const std::string& name) { return area_.Path(name); }

  // Replaces `name` with `bytes` in one go.
  Status WriteWhole(const std::string& name, const std::string& bytes,
                    Durability durability = Durability::kDurable) {
    std::unique_ptr<Replacement> file;
    if (Status status = files().Replace(Path(name), durability, &file);
        !status.ok()) {
      return status;
    }
    if (Status status = file->Append(bytes); !status.ok()) {
      return status;
    }
    return file->Commit();
  }

  // The whole file read through the file system, in blocks of `block`.
  std::string ReadWhole(const std::string& name, std::size_t block = 65536) {
    std::unique_ptr<Reader> reader;
    EXPECT_TRUE(files().OpenForReading(Path(name), &reader).ok());
    std::string bytes;
    std::vector<char> buffer(block);
    for (;;) {
      std::size_t count = 0;
      EXPECT_TRUE(reader->Read(buffer.data(), buffer.size(), &count).ok());
      if (count == 0) {
        break;
      }
      EXPECT_LE(count, block);
      bytes.append(buffer.data(), count);
    }
    EXPECT_TRUE(reader->Close().ok());
    return bytes;
  }

  Area area_;
};

TYPED_TEST_SUITE_P(FileSystemContractTest);

TYPED_TEST_P(FileSystemContractTest, ReplacedWholeAtCommitAndNoSooner) {
  this->area_.Put("F", std::string(2000, 'o'));
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(
      this->files().Replace(this->Path("F"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("x\r\n").ok());
  EXPECT_EQ(this->area_.Get("F"), std::string(2000, 'o'));
  ASSERT_TRUE(file->Commit().ok());
  file.reset();
  EXPECT_EQ(this->area_.Get("F"), "x\r\n");
  EXPECT_EQ(this->area_.Names(""), std::vector<std::string>{"F"});

  // A scratch file, and a new one.
  ASSERT_TRUE(this->WriteWhole("NEW", "new", Durability::kScratch).ok());
  EXPECT_EQ(this->area_.Get("NEW"), "new");
  EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"F", "NEW"}));
}

TYPED_TEST_P(FileSystemContractTest, UncommittedLeavesTheOldContentAlone) {
  this->area_.Put("F", "old");
  {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(this->files()
                    .Replace(this->Path("F"), Durability::kDurable, &file)
                    .ok());
    ASSERT_TRUE(file->Append(std::string(5000, 'n')).ok());
    ASSERT_TRUE(file->Sync().ok());
  }
  {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(this->files()
                    .Replace(this->Path("NEW"), Durability::kScratch, &file)
                    .ok());
    ASSERT_TRUE(file->Append("n").ok());
  }
  EXPECT_EQ(this->area_.Get("F"), "old");
  EXPECT_EQ(this->area_.Get("NEW"), std::nullopt);
  EXPECT_EQ(this->area_.Names(""), std::vector<std::string>{"F"});
}

// A group: all written, all synced, then put in place one by one.
TYPED_TEST_P(FileSystemContractTest, SyncedAheadThenCommittedInTurn) {
  this->area_.MakeFolder("D");
  const std::vector<std::string> names = {"D/A", "D/B", "D/C"};
  std::vector<std::unique_ptr<Replacement>> group(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(
        this->files()
            .Replace(this->Path(names[i]), Durability::kDurable, &group[i])
            .ok());
    ASSERT_TRUE(group[i]->Append(names[i]).ok());
  }
  for (const auto& file : group) {
    ASSERT_TRUE(file->Sync().ok());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(group[i]->Commit().ok());
    EXPECT_EQ(this->area_.Get(names[i]), names[i]);
    if (i + 1 < names.size()) {
      EXPECT_EQ(this->area_.Get(names[i + 1]), std::nullopt);
    }
  }
  ASSERT_TRUE(this->files().SyncFolders().ok());
  EXPECT_EQ(this->area_.Names("D"), (std::vector<std::string>{"A", "B", "C"}));
}

TYPED_TEST_P(FileSystemContractTest, ReadsInBlocksToTheEnd) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    bytes += std::to_string(i) + "\r\n";
  }
  this->area_.Put("BIG", bytes);
  EXPECT_EQ(this->ReadWhole("BIG"), bytes);
  EXPECT_EQ(this->ReadWhole("BIG", 512), bytes);
  this->area_.Put("EMPTY", "");
  EXPECT_EQ(this->ReadWhole("EMPTY"), "");
}

// Each failure says what it was about, and a refused start leaves nothing.
TYPED_TEST_P(FileSystemContractTest, RefusalsNameThePathAndCreateNothing) {
  this->area_.MakeFolder("D");
  this->area_.Put("R", "read-only");
  this->area_.MakeReadOnly("R");
  struct Case {
    const char* name;
    IoStatus reading;  // or kOk: not read
    IoStatus writing;
    Refusal refusal;  // of both
  };
  const Case cases[] = {
      {"MISSING", IoStatus::kFileNotFound, IoStatus::kOk, Refusal::kNone},
      {"NO/F", IoStatus::kPathNotFound, IoStatus::kPathNotFound,
       Refusal::kNone},
      {"D", IoStatus::kAccessDenied, IoStatus::kAccessDenied, Refusal::kFolder},
      {"R", IoStatus::kOk, IoStatus::kAccessDenied, Refusal::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = this->Path(c.name);
    if (c.reading != IoStatus::kOk) {
      std::unique_ptr<Reader> reader;
      const Status status = this->files().OpenForReading(path, &reader);
      EXPECT_EQ(status.code, c.reading);
      EXPECT_EQ(status.path, path);
      EXPECT_EQ(status.refusal, c.refusal);
      EXPECT_EQ(reader, nullptr);
    }
    if (c.writing != IoStatus::kOk) {
      std::unique_ptr<Replacement> file;
      const Status status =
          this->files().Replace(path, Durability::kDurable, &file);
      EXPECT_EQ(status.code, c.writing);
      EXPECT_EQ(status.path, path);
      EXPECT_EQ(status.refusal, c.refusal);
      EXPECT_EQ(file, nullptr);
    }
  }
  EXPECT_EQ(this->area_.Get("R"), "read-only");
  EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"D", "R"}));
  EXPECT_TRUE(this->area_.Names("D").empty());
}

TYPED_TEST_P(FileSystemContractTest, KindsAndWhatTheDiagnosisMaySee) {
  this->area_.MakeFolder("D");
  this->area_.Put("D/F", "f");
  EXPECT_EQ(this->files().KindOf(this->Path("D/F")), PathKind::kFile);
  EXPECT_EQ(this->files().KindOf(this->Path("D/NONE")), PathKind::kMissing);
  EXPECT_EQ(this->files().KindOf(this->Path("D")), PathKind::kOther);

  const PathFacts folder = this->files().Inspect(this->Path("D"));
  EXPECT_TRUE(folder.exists && folder.folder && folder.writable);
  const PathFacts file = this->files().Inspect(this->Path("D/F"));
  EXPECT_TRUE(file.exists && !file.folder && file.writable);
  EXPECT_FALSE(this->files().Inspect(this->Path("D/NONE")).exists);
  EXPECT_THAT(this->files().FolderNames(this->Path("D")),
              ::testing::ElementsAre("F"));
}

// A finished replacement holds its bytes without its descriptor: the old
// content stays until Commit, and one dropped after Finish leaves nothing.
TYPED_TEST_P(FileSystemContractTest, FinishedReplacementsSyncCommitOrDrop) {
  this->area_.MakeFolder("D");
  this->area_.Put("D/A", "old A");
  this->area_.Put("D/B", "old B");
  const std::vector<std::string> names = {"D/A", "D/B", "D/C"};
  std::vector<std::unique_ptr<Replacement>> group(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(
        this->files()
            .Replace(this->Path(names[i]), Durability::kDurable, &group[i])
            .ok());
    ASSERT_TRUE(group[i]->Append("new ").ok());
    ASSERT_TRUE(group[i]->Append(names[i]).ok());
    ASSERT_TRUE(group[i]->Finish().ok());
  }
  EXPECT_EQ(this->area_.Get("D/A"), "old A");
  ASSERT_TRUE(group[0]->Sync().ok());
  ASSERT_TRUE(group[0]->Commit().ok());
  ASSERT_TRUE(group[1]->Commit().ok());  // synced by Commit itself
  group.clear();                         // D/C dropped
  ASSERT_TRUE(this->files().SyncFolders().ok());
  EXPECT_EQ(this->area_.Get("D/A"), "new D/A");
  EXPECT_EQ(this->area_.Get("D/B"), "new D/B");
  EXPECT_EQ(this->area_.Names("D"), (std::vector<std::string>{"A", "B"}));

  std::unique_ptr<Replacement> scratch;
  ASSERT_TRUE(this->files()
                  .Replace(this->Path("S"), Durability::kScratch, &scratch)
                  .ok());
  ASSERT_TRUE(scratch->Append("s").ok());
  ASSERT_TRUE(scratch->Finish().ok());
  ASSERT_TRUE(scratch->Commit().ok());
  EXPECT_EQ(this->area_.Get("S"), "s");
}

// ProbeReplace answers what Replace answers, and neither a probe nor a
// refused start leaves anything.
TYPED_TEST_P(FileSystemContractTest, ProbeReplaceAnswersAsReplaceWould) {
  this->area_.MakeFolder("D");
  this->area_.Put("F", "f");
  this->area_.Put("R", "read-only");
  this->area_.MakeReadOnly("R");
  struct Case {
    const char* name;
    IoStatus code;
    Refusal refusal;
  };
  const Case cases[] = {
      {"F", IoStatus::kOk, Refusal::kNone},
      {"NEW", IoStatus::kOk, Refusal::kNone},
      {"D/NEW", IoStatus::kOk, Refusal::kNone},
      {"NO/F", IoStatus::kPathNotFound, Refusal::kNone},
      {"D", IoStatus::kAccessDenied, Refusal::kFolder},
      {"R", IoStatus::kAccessDenied, Refusal::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = this->Path(c.name);
    const Status probed = this->files().ProbeReplace(path);
    EXPECT_EQ(probed.code, c.code);
    EXPECT_EQ(probed.refusal, c.refusal);
    EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"D", "F", "R"}));
    std::unique_ptr<Replacement> file;
    const Status started =
        this->files().Replace(path, Durability::kDurable, &file);
    EXPECT_EQ(started.code, probed.code);
    EXPECT_EQ(started.refusal, probed.refusal);
    if (!probed.ok()) {
      EXPECT_EQ(probed.path, path);
      EXPECT_EQ(started.path, path);
    }
  }
  EXPECT_EQ(this->area_.Get("F"), "f");
  EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"D", "F", "R"}));
  EXPECT_TRUE(this->area_.Names("D").empty());
}

// "COUNT" is made when missing, written over from its start and cut to the
// new length; what is read back is the last rewrite, even by a reader that
// outlives the scratch file.
TYPED_TEST_P(FileSystemContractTest, ScratchRewrittenInPlaceAndReadBack) {
  const auto read_all = [](Reader& reader) {
    std::string bytes;
    char buffer[7];
    for (;;) {
      std::size_t count = 0;
      EXPECT_TRUE(reader.Read(buffer, sizeof(buffer), &count).ok());
      if (count == 0) {
        return bytes;
      }
      bytes.append(buffer, count);
    }
  };
  std::unique_ptr<Reader> outliving;
  {
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(this->files().OpenScratch(this->Path("COUNT"), &scratch).ok());
    const std::string rewrites[] = {"  12\r\n 1,234\r\n", "ab", "",
                                    "   3\r\n     7\r\n"};
    for (const std::string& bytes : rewrites) {
      SCOPED_TRACE(bytes);
      ASSERT_TRUE(scratch->Rewrite(bytes).ok());
      EXPECT_EQ(this->area_.Get("COUNT"), bytes);
      std::unique_ptr<Reader> reader;
      ASSERT_TRUE(scratch->ReadBack(&reader).ok());
      EXPECT_EQ(read_all(*reader), bytes);
      EXPECT_TRUE(reader->Close().ok());
    }
    ASSERT_TRUE(scratch->ReadBack(&outliving).ok());
  }
  EXPECT_EQ(read_all(*outliving), "   3\r\n     7\r\n");
  outliving.reset();

  // An existing one is opened as it is, and kept.
  this->area_.Put("OLD", "old bytes");
  {
    std::unique_ptr<ScratchFile> scratch;
    ASSERT_TRUE(this->files().OpenScratch(this->Path("OLD"), &scratch).ok());
    EXPECT_EQ(this->area_.Get("OLD"), "old bytes");
    ASSERT_TRUE(scratch->Rewrite("new").ok());
  }
  EXPECT_EQ(this->area_.Get("OLD"), "new");
  EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"COUNT", "OLD"}));
}

TYPED_TEST_P(FileSystemContractTest, ScratchRefusedAsReplaceRefuses) {
  this->area_.MakeFolder("D");
  this->area_.Put("R", "read-only");
  this->area_.MakeReadOnly("R");
  struct Case {
    const char* name;
    IoStatus code;
    Refusal refusal;
  };
  const Case cases[] = {
      {"NO/COUNT", IoStatus::kPathNotFound, Refusal::kNone},
      {"D", IoStatus::kAccessDenied, Refusal::kFolder},
      {"R", IoStatus::kAccessDenied, Refusal::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = this->Path(c.name);
    std::unique_ptr<ScratchFile> scratch;
    const Status status = this->files().OpenScratch(path, &scratch);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.refusal, c.refusal);
    EXPECT_EQ(status.path, path);
    EXPECT_EQ(scratch, nullptr);
  }
  EXPECT_EQ(this->area_.Get("R"), "read-only");
  EXPECT_EQ(this->area_.Names(""), (std::vector<std::string>{"D", "R"}));
}

// A listing may be read ahead of the run's writes only where no file
// written can be it: an ordinary file is read ahead, a folder or nothing
// in its turn; a file written may be an ordinary one or nothing, never a
// folder. Each file is answered for apart.
TYPED_TEST_P(FileSystemContractTest, ReadAheadOnlyWhereNoWriteCanReach) {
  this->area_.MakeFolder("D");
  this->area_.Put("D/F", "f");
  this->area_.Put("D/G", "g");
  const std::string file = this->Path("D/F");
  const std::vector<std::string> written = {this->Path("D/G"),
                                            this->Path("D/NONE")};
  EXPECT_TRUE(this->files().MayReadBefore(file, written));
  EXPECT_TRUE(this->files().MayReadBefore(file, {}));
  EXPECT_TRUE(this->files().MayReadBefore("", written));
  EXPECT_FALSE(this->files().MayReadBefore(this->Path("D"), {}));
  EXPECT_FALSE(this->files().MayReadBefore(this->Path("D/NONE"), {}));
  const std::vector<std::string> folder = {this->Path("D/G"), this->Path("D")};
  EXPECT_FALSE(this->files().MayReadBefore(file, folder));
  EXPECT_FALSE(this->files().MayReadBefore("", folder));
}

TYPED_TEST_P(FileSystemContractTest, EnteringAMissingFolderIsRefused) {
  const std::string path = this->Path("NONE");
  const Status status = this->files().EnterFolder(path);
  EXPECT_EQ(status.code, IoStatus::kPathNotFound);
  EXPECT_EQ(status.path, path);
}

REGISTER_TYPED_TEST_SUITE_P(
    FileSystemContractTest, ReplacedWholeAtCommitAndNoSooner,
    UncommittedLeavesTheOldContentAlone, SyncedAheadThenCommittedInTurn,
    ReadsInBlocksToTheEnd, RefusalsNameThePathAndCreateNothing,
    KindsAndWhatTheDiagnosisMaySee, FinishedReplacementsSyncCommitOrDrop,
    ProbeReplaceAnswersAsReplaceWould, ScratchRewrittenInPlaceAndReadBack,
    ScratchRefusedAsReplaceRefuses, ReadAheadOnlyWhereNoWriteCanReach,
    EnteringAMissingFolderIsRefused);

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_FILE_SYSTEM_CONTRACT_H_
