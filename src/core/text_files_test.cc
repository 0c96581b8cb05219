#include "core/text_files.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/failure_testing.h"
#include "platform/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;

constexpr Site kSite = Site::kListingRead;

class TextFilesTest : public ::testing::Test {
 protected:
  // Every line of `bytes`, read the way the run reads: At end first.
  std::vector<std::string> LinesOf(const std::string& bytes) {
    fake_.files.Add("F", bytes);
    files_.OpenForReading(1, "F", kSite);
    std::vector<std::string> lines;
    while (!files_.AtEnd(1, kSite)) {
      lines.push_back(files_.ReadLine(1, kSite));
    }
    files_.Close(1, kSite);
    return lines;
  }

  FakePlatform fake_;
  TextFiles files_{fake_.files};
};

TEST_F(TextFilesTest, LineEnds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A\r\nB", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},  // no empty last line
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\rB\r", {"A", "B"}},                // bare CR ends a line
      {"A\nB\r\n", {"A\nB"}},                // bare LF stays in the line
      {"A\nB\nC\n", {"A\nB\nC\n"}},          // LF-only file: one line
      {"A\n\rB\r\n", {"A\n\rB"}},            // CR right after LF stays too
      {"A\n\r\rB\r\n", {"A\n\r", "B"}},      // but not a second one
      {std::string("A\0B\r\n", 5), {"AB"}},  // NUL dropped
      {"A\r\n\x1A"
       "B\r\n",
       {"A"}},  // Ctrl-Z ends the data
      {"A\x1A"
       "B\r\nC",
       {"A"}},  // also inside a line
      {"\x1A", {}},
      {"", {}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(c.lines, LinesOf(c.bytes));
  }
}

TEST_F(TextFilesTest, LinesCrossBlockBoundariesAtEveryOffset) {
  // A CR LF split over two blocks must still be one line end. Reads come
  // short, as from a pipe, so that blocks end inside these lines.
  fake_.files.set_read_chunk(512);
  for (std::size_t offset = 500; offset < 520; ++offset) {
    SCOPED_TRACE(offset);
    const std::string first(offset, 'x');
    EXPECT_EQ(LinesOf(first + "\r\nB\r\n"),
              (std::vector<std::string>{first, "B"}));
    EXPECT_EQ(LinesOf(first + "\n\rB\r\n"),
              (std::vector<std::string>{first + "\n\rB"}));
  }
  EXPECT_THAT(fake_.files.read_capacities(), Each(TextFiles::kReadBlockSize));
}

TEST_F(TextFilesTest, ReadPastEndAndLineLimit) {
  fake_.files.Add("EMPTY", "");
  files_.OpenForReading(1, "EMPTY", kSite);
  EXPECT_TRUE(files_.AtEnd(1, kSite));
  EXPECT_EQ(FailureOf([&] { files_.ReadLine(1, kSite); }),
            Message::kInputPastEndOfFile);
  files_.CloseAll(kSite);

  const std::string longest(TextFiles::kMaxLineLength, 'x');
  EXPECT_EQ(LinesOf(longest + "\r\n"), std::vector<std::string>{longest});
  EXPECT_EQ(FailureOf([&] { LinesOf(longest + "y\r\n"); }),
            Message::kIllegalFunctionCall);
}

TEST_F(TextFilesTest, FileNumbers) {
  fake_.files.Add("A", "a");
  files_.OpenForReading(1, "A", kSite);
  EXPECT_EQ(FailureOf([&] { files_.OpenForReading(1, "A", kSite); }),
            Message::kFileAlreadyOpen);
  files_.OpenForWriting(2, "OUT", Durability::kScratch, kSite);
  EXPECT_EQ(FailureOf([&] {
              files_.OpenForWriting(3, "OUT", Durability::kScratch, kSite);
            }),
            Message::kFileAlreadyOpen);
  files_.Close(5, kSite);  // not open: no error
  files_.CloseAll(kSite);
  EXPECT_EQ(fake_.files.open_count(), 0);
  files_.OpenForReading(1, "A", kSite);  // free again
}

TEST_F(TextFilesTest, WritingReplacesWholeInBlocks) {
  fake_.files.Add("OUT", std::string(2000, 'o'));
  files_.OpenForWriting(1, "OUT", Durability::kScratch, kSite);
  files_.WriteLine(1, "x", kSite);
  EXPECT_EQ(fake_.files.Content("OUT"), std::string(2000, 'o'));  // not yet
  files_.Close(1, kSite);
  EXPECT_EQ(fake_.files.Content("OUT"), "x\r\n");

  files_.OpenForWriting(1, "OUT", Durability::kScratch, kSite);
  files_.WriteLine(1, "", kSite);
  files_.WriteText(1, std::string(1100, '\x1A'), kSite);  // bytes unchanged
  files_.Close(1, kSite);
  EXPECT_EQ(fake_.files.Content("OUT"), "\r\n" + std::string(1100, '\x1A'));
  EXPECT_THAT(fake_.files.WriteSizes("OUT"), ElementsAre(3, 512, 512, 78));
}

TEST_F(TextFilesTest, AbandonKeepsTheOldContent) {
  fake_.files.Add("OUT", "old");
  files_.OpenForWriting(2, "OUT", Durability::kDurable, kSite);
  files_.WriteText(2, std::string(600, 'n'), kSite);  // one block written
  files_.AbandonAll();
  EXPECT_EQ(fake_.files.Content("OUT"), "old");
  EXPECT_EQ(fake_.files.open_count(), 0);
}

TEST_F(TextFilesTest, PlatformFailuresBecomeMessages) {
  struct Case {
    IoStatus status;
    Op op;
    Message message;
  };
  const Case cases[] = {
      {IoStatus::kFileNotFound, Op::kOpenForReading, Message::kFileNotFound},
      {IoStatus::kPathNotFound, Op::kOpenForReading, Message::kPathNotFound},
      {IoStatus::kOther, Op::kOpenForReading, Message::kFileNotFound},
      {IoStatus::kBadName, Op::kOpenForReading, Message::kBadFileName},
      {IoStatus::kDeviceError, Op::kRead, Message::kDeviceIoError},
      {IoStatus::kAccessDenied, Op::kOpenForWriting,
       Message::kPathFileAccessError},
      {IoStatus::kLocked, Op::kOpenForWriting, Message::kPermissionDenied},
      {IoStatus::kOther, Op::kOpenForWriting, Message::kTooManyFiles},
      {IoStatus::kNoSpace, Op::kWrite, Message::kDiskFull},
      {IoStatus::kNoSpace, Op::kClose, Message::kDiskFull},
      {IoStatus::kOther, Op::kClose, Message::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    FakePlatform fake;
    TextFiles files(fake.files);
    fake.files.Add("F", std::string(700, 'x'));
    fake.files.FailOn("F", c.op, c.status);
    const std::optional<Message> message = FailureOf([&] {
      if (c.op == Op::kOpenForReading || c.op == Op::kRead) {
        files.OpenForReading(1, "F", kSite);
        files.AtEnd(1, kSite);
      } else {
        files.OpenForWriting(1, "F", Durability::kDurable, kSite);
        files.WriteText(1, std::string(600, 'y'), kSite);
        files.Close(1, kSite);
      }
    });
    EXPECT_EQ(message, c.message);
    files.AbandonAll();
    EXPECT_EQ(fake.files.Content("F"), std::string(700, 'x'));
  }
}

}  // namespace
}  // namespace dirhead
