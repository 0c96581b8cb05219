#include "core/text_files.h"
#include "testing/lines_by_byte.h"

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr Site kSite = Site::kListingRead;

class TextFilesTest : public ::testing::Test {
 protected:
  // Every line of `bytes`, read the way the run reads: AtEnd first.
  std::vector<std::string> LinesOf(const std::string& bytes) {
    fake_.files.Add("F", bytes);
    TextReader file = files_.OpenForReading("F", kSite);
    std::vector<std::string> lines;
    while (!file.AtEnd(kSite)) {
      lines.push_back(file.ReadLine(kSite));
    }
    file.Close(kSite);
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

TEST_F(TextFilesTest, EveryByteAtEveryPlaceOfALine) {
  // The line controls are looked for many bytes at a time: each byte that
  // ends, joins or passes a line is put at every place of the first line,
  // the places of a whole step and of the bytes left over at its end.
  const char bytes[] = {'\r', '\n',   '\0',   '\x1A', '\t',  '\x1F',
                        ' ',  '\x7F', '\x80', '\xB3', '\xFF'};
  for (const char byte : bytes) {
    for (std::size_t place = 0; place < 80; ++place) {
      for (const std::size_t length : {place + 1, std::size_t{80}}) {
        std::string text(length, 'x');
        text[place] = byte;
        text += "\r\nB\r\n";
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(LinesOf(text), LinesByteByByte(text));
      }
    }
  }
}

TEST_F(TextFilesTest, RandomBytesInBlocksOfEverySize) {
  // Lines of every length, mostly printable, with every kind of line
  // control and other control bytes among them, read in blocks that end
  // anywhere.
  static constexpr std::string_view kRare = {"\r\n\0\t\x1F\x80\xFF", 7};
  std::mt19937 random(1996);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<std::size_t> rare(0, kRare.size() - 1);
  const std::size_t chunks[] = {1, 2, 7, 16, 31, 33, 512, kReadBlockSize};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(
        0, round % 2 == 0 ? 200 : 5000)(random);
    while (bytes.size() < size) {
      const int kind = pick(random);
      bytes.push_back(kind < 90   ? static_cast<char>('A' + kind % 26)
                      : kind < 92 ? '\r'
                      : kind < 93 ? '\n'
                      : kind == 99 && pick(random) < 5 ? '\x1A'
                                                       : kRare[rare(random)]);
      if (kind == 0) {
        bytes += "\r\n";
      }
    }
    const std::size_t chunk =
        chunks[static_cast<std::size_t>(round) % std::size(chunks)];
    SCOPED_TRACE(testing::PrintToString(bytes));
    SCOPED_TRACE(chunk);
    fake_.files.set_read_chunk(chunk);
    EXPECT_EQ(LinesOf(bytes), LinesByteByByte(bytes));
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
  EXPECT_THAT(fake_.files.read_capacities(), Each(kReadBlockSize));
}

TEST_F(TextFilesTest, ReadPastEndAndLineLimit) {
  fake_.files.Add("EMPTY", "");
  TextReader empty = files_.OpenForReading("EMPTY", kSite);
  EXPECT_TRUE(empty.AtEnd(kSite));
  EXPECT_EQ(FailureOf([&] { empty.ReadLine(kSite); }),
            Message::kInputPastEndOfFile);
  // Bytes left in the block after a Ctrl-Z are no line either.
  for (const std::string bytes : {"A\x1A"
                                  "B\r\n",
                                  "A\r\n\x1A"
                                  "B\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    fake_.files.Add("ENDED", bytes);
    TextReader ended = files_.OpenForReading("ENDED", kSite);
    EXPECT_EQ(ended.ReadLine(kSite), "A");
    EXPECT_EQ(FailureOf([&] { ended.ReadLine(kSite); }),
              Message::kInputPastEndOfFile);
    EXPECT_TRUE(ended.AtEnd(kSite));
  }

  const std::string longest(kMaxLineLength, 'x');
  EXPECT_EQ(LinesOf(longest + "\r\n"), std::vector<std::string>{longest});
  // The line too long is named, with where it begins, both where it lies
  // in one block and where it is put together across blocks.
  for (const std::size_t chunk : {kReadBlockSize, std::size_t{512}}) {
    SCOPED_TRACE(chunk);
    fake_.files.set_read_chunk(chunk);
    fake_.files.Add("LONG", "one\r\ntwo\r\n" + longest + "y\r\n");
    TextReader file = files_.OpenForReading("LONG", kSite);
    try {
      while (!file.AtEnd(kSite)) {
        file.ReadLine(kSite);
      }
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.message(), Message::kIllegalFunctionCall);
      EXPECT_EQ(error.status().path, "LONG");
      EXPECT_EQ(error.line(), 3);
      EXPECT_EQ(error.line_start(), 10U);
    }
  }
}

TEST_F(TextFilesTest, ReplacedWholeInBlocksAtCommit) {
  fake_.files.Add("OUT", std::string(2000, 'o'));
  {
    TextReplacement out = files_.Replace("OUT", Durability::kScratch, kSite);
    out.WriteLine("x", kSite);
    EXPECT_EQ(fake_.files.Content("OUT"), std::string(2000, 'o'));  // not yet
    out.Commit(kSite);
  }
  EXPECT_EQ(fake_.files.Content("OUT"), "x\r\n");

  TextReplacement out = files_.Replace("OUT", Durability::kScratch, kSite);
  out.WriteLine("", kSite);
  out.WriteText(std::string(1100, '\x1A'), kSite);  // bytes unchanged
  out.Commit(kSite);
  EXPECT_EQ(fake_.files.Content("OUT"), "\r\n" + std::string(1100, '\x1A'));
  EXPECT_THAT(fake_.files.WriteSizes("OUT"), ElementsAre(3, 512, 512, 78));
}

TEST_F(TextFilesTest, DroppedUncommittedKeepsTheOldContent) {
  fake_.files.Add("OUT", "old");
  {
    TextReplacement out = files_.Replace("OUT", Durability::kDurable, kSite);
    out.WriteText(std::string(600, 'n'), kSite);  // one block written
  }
  EXPECT_EQ(fake_.files.Content("OUT"), "old");
  EXPECT_EQ(fake_.files.Names(), std::vector<std::string>{"OUT"});
  EXPECT_EQ(fake_.files.open_count(), 0);
}

TEST_F(TextFilesTest, OnePathIsReplacedOnceAtATime) {
  TextReplacement out = files_.Replace("OUT", Durability::kScratch, kSite);
  EXPECT_EQ(
      FailureOf([&] { files_.Replace("OUT", Durability::kScratch, kSite); }),
      Message::kFileAlreadyOpen);
  out.Commit(kSite);
  TextReplacement moved = std::move(out);
  { TextReplacement again = std::move(moved); }
  files_.Replace("OUT", Durability::kScratch, kSite).Commit(kSite);  // free
}

TEST_F(TextFilesTest, PlatformFailuresBecomeMessagesThatNameTheFile) {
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
      {IoStatus::kNoSpace, Op::kSync, Message::kDiskFull},
      {IoStatus::kNoSpace, Op::kClose, Message::kDiskFull},
      {IoStatus::kOther, Op::kClose, Message::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    FakePlatform fake;
    TextFiles files(fake.files);
    fake.files.Add("F", std::string(700, 'x'));
    fake.files.Plan(
        {.path = "F", .op = c.op, .from_then_on = true, .status = c.status});
    try {
      if (c.op == Op::kOpenForReading || c.op == Op::kRead) {
        TextReader file = files.OpenForReading("F", kSite);
        file.AtEnd(kSite);
      } else {
        TextReplacement file = files.Replace("F", Durability::kDurable, kSite);
        file.WriteText(std::string(600, 'y'), kSite);
        file.Commit(kSite);
      }
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.status().path, "F");
      EXPECT_EQ(error.status().code, c.status);
    }
    EXPECT_EQ(fake.files.Content("F"), std::string(700, 'x'));
    EXPECT_EQ(fake.files.open_count(), 0);
  }
}

}  // namespace
}  // namespace dirhead
