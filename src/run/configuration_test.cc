#include "run/configuration.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/memory_file_system.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class ConfigurationTest : public ::testing::Test {
 protected:
  Configuration Load(const std::string& bytes) {
    fake_.files.Add("ZEB.CFG", bytes);
    Configuration configuration;
    LoadConfiguration(files_, &configuration);
    DeriveSettings(&configuration);
    return configuration;
  }

  std::optional<Message> LoadFailure(const std::string& bytes) {
    const std::optional<Message> failure = FailureOf([&] { Load(bytes); });
    EXPECT_EQ(fake_.files.open_count(), 0);
    return failure;
  }

  // Directories 1 to N as the run numbers and describes them.
  static std::vector<std::pair<std::string, std::string>> Directories(
      const Configuration& configuration) {
    std::vector<std::pair<std::string, std::string>> directories;
    for (int j = 1; j <= configuration.settings.directory_count; ++j) {
      directories.emplace_back(NumberText(j), configuration.Description(j));
    }
    return directories;
  }

  FakePlatform fake_;
  TextFiles files_{fake_.files};
};

TEST_F(ConfigurationTest, WorkedExample) {
  const Configuration configuration = Load(
      "3\r\nUtilities\r\nGames and puzzles\r\nPictures\r\nC:\\LISTS\\\r\n"
      "Welcome to the file areas\r\nUpdated every night\r\nBlue\r\n");
  const Settings& settings = configuration.settings;
  EXPECT_EQ(configuration.line_count, 8);
  EXPECT_EQ(settings.directory_count, 3);
  EXPECT_EQ(settings.listing_prefix, "C:\\LISTS\\");
  EXPECT_EQ(settings.title_text_1, "Welcome to the file areas");
  EXPECT_EQ(settings.title_text_2, "Updated every night");
  EXPECT_EQ(settings.scheme_name, "Blue");
  EXPECT_THAT(
      Directories(configuration),
      ElementsAre(Pair("1", "Utilities"), Pair("2", "Games and puzzles"),
                  Pair("3", "Pictures")));
  EXPECT_EQ(fake_.files.open_count(), 0);
}

TEST_F(ConfigurationTest, DirectoryCountFromLineOne) {
  const std::pair<std::string, int> cases[] = {
      {"12", 12}, {"  12  ", 12}, {"1 2", 12}, {"12 directories", 12},
      {"2.5", 2}, {"3.5", 4},     {"", 0},     {"none", 0},
      {"0", 0},
  };
  for (const auto& [line, count] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Load(line + "\r\n").settings.directory_count, count);
  }
}

TEST_F(ConfigurationTest, MissingLinesAreEmpty) {
  const Configuration short_file =
      Load("3\r\nA\r\nB\r\nC\r\nPREFIX\r\nTITLE ONE\r\n");
  EXPECT_EQ(short_file.settings.listing_prefix, "PREFIX");
  EXPECT_EQ(short_file.settings.title_text_1, "TITLE ONE");
  EXPECT_EQ(short_file.settings.title_text_2, "");
  EXPECT_EQ(short_file.settings.scheme_name, "");

  const Configuration empty = Load("");
  EXPECT_EQ(empty.line_count, 0);
  EXPECT_EQ(empty.settings.directory_count, 0);
  EXPECT_EQ(empty.settings.listing_prefix, "");

  const Configuration zero = Load("0\r\nP\r\nT1\r\nT2\r\nBLUE \r\nextra\r\n");
  EXPECT_EQ(zero.settings.listing_prefix, "P");
  EXPECT_EQ(zero.settings.scheme_name, "BLUE ");  // nothing trimmed
  EXPECT_THAT(Directories(zero), IsEmpty());

  // A bare-LF file is one line: its digits run together, all else empty.
  const Configuration bare = Load("2\nA\n3\nP\n");
  EXPECT_EQ(bare.line_count, 1);
  EXPECT_EQ(bare.settings.directory_count, 2);
  EXPECT_EQ(bare.settings.listing_prefix, "");
  EXPECT_EQ(bare.Description(1), "");

  // Two line ends at the end: one more, empty, unused line.
  EXPECT_EQ(Load("0\r\nP\r\nT1\r\nT2\r\nRED\r\n\r\n").line_count, 6);
}

TEST_F(ConfigurationTest, LongConfigurationsGrowTheTable) {
  std::string bytes = "600\r\n";
  for (int i = 1; i <= 600; ++i) {
    bytes += "Area " + std::to_string(i) + "\r\n";
  }
  bytes += "P/\r\nT1\r\nT2\r\nSILVER\r\n";
  const Configuration configuration = Load(bytes);
  EXPECT_EQ(configuration.settings.scheme_name, "SILVER");
  const auto directories = Directories(configuration);
  ASSERT_EQ(directories.size(), 600U);
  EXPECT_THAT(directories[8], Pair("9", "Area 9"));
  EXPECT_THAT(directories[9], Pair("10", "Area 10"));
  EXPECT_THAT(directories[99], Pair("100", "Area 100"));
  EXPECT_THAT(directories[599], Pair("600", "Area 600"));
}

TEST_F(ConfigurationTest, LinesAfterTheSchemeNameAreReadButNotKept) {
  // Memory grows with N and the longest line, never with the file.
  const std::string settings = "2\r\nA\r\nB\r\nP/\r\nT1\r\nT2\r\nRED\r\n";
  const std::string long_line(30'000, 'x');  // spilled, then dropped
  const Configuration configuration =
      Load(settings + std::string(100'000, '\r') + long_line + "\r\n");
  EXPECT_EQ(configuration.line_count, 7 + 100'000 + 1);
  EXPECT_EQ(configuration.lines.size(), 7U);
  EXPECT_EQ(configuration.settings.scheme_name, "RED");
  EXPECT_EQ(configuration.Description(2), "B");
  // A count that line 1 cannot give keeps line 1 alone, to fail on.
  EXPECT_EQ(LoadFailure("-1\r\nA\r\nB\r\n"), Message::kSubscriptOutOfRange);
}

// What a line kept whole or in part must say of the whole line.
void ExpectKept(const KeptLine& kept, const std::string& line, bool whole) {
  SCOPED_TRACE(testing::PrintToString(line));
  EXPECT_EQ(kept.text, whole ? line : line.substr(0, kKeptTextLength));
  EXPECT_EQ(kept.cut(), !whole && line.size() > kKeptTextLength);
  EXPECT_EQ(kept.length, line.size());
  EXPECT_EQ(kept.last_byte, line.empty() ? '\0' : line.back());
  EXPECT_EQ(kept.looks_like_utf8, LooksLikeUtf8(line));
  EXPECT_EQ(kept.looks_like_windows_1252, LooksLikeWindows1252(line));
  std::bitset<128> high_bytes;
  for (const char byte : line) {
    if (static_cast<unsigned char>(byte) >= 0x80) {
      high_bytes.set(static_cast<unsigned char>(byte) - 0x80U);
    }
  }
  EXPECT_EQ(kept.high_bytes, high_bytes);
}

TEST_F(ConfigurationTest, ShownLinesKeepTheirStartAndWhatTheWholeHolds) {
  const std::string beyond(kKeptTextLength, 'x');
  const std::vector<std::string> lines = {
      std::string("3").append(100, ' '),  // line 1, whole
      "Utilities",
      // UTF-8 and a separator only past the kept start.
      beyond +
          "caf\xC3\xA9"
          " lists/",
      "",                           // empty
      std::string(300, 'p') + "/",  // the listing prefix, whole
      // A UTF-8 character cut in two by the kept start; Windows-1252
      // quotes after it.
      std::string(kKeptTextLength - 1, 't') +
          "\xC3\xA9"
          " \x93"
          "quoted\x94",
      std::string(kKeptTextLength, 'u'),  // exactly as long as kept
      std::string(200, 'R') + "ed",       // the scheme name, whole
  };
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line + "\r\n";
  }
  const Configuration configuration = Load(bytes);
  ASSERT_EQ(configuration.lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const long number = static_cast<long>(i) + 1;
    ExpectKept(configuration.Line(number), lines[i],
               number == 1 || number == 5 || number == 8);
  }
  const Settings& settings = configuration.settings;
  EXPECT_EQ(settings.listing_prefix, lines[4]);
  EXPECT_EQ(settings.title_text_1, lines[5].substr(0, kKeptTextLength));
  EXPECT_EQ(settings.title_text_2, lines[6]);
  EXPECT_EQ(settings.scheme_name, lines[7]);
  EXPECT_EQ(configuration.Description(2), beyond);
  EXPECT_TRUE(configuration.Line(3).looks_like_utf8);
  EXPECT_EQ(configuration.Line(3).last_byte, '/');
  // Told of the whole line: its kept start holds neither set's marks.
  EXPECT_FALSE(configuration.Line(6).looks_like_utf8);
  EXPECT_TRUE(configuration.Line(6).looks_like_windows_1252);
  EXPECT_FALSE(LooksLikeWindows1252(configuration.Line(6).text));
  EXPECT_TRUE(configuration.Line(6).cut());
  EXPECT_FALSE(configuration.Line(7).cut());
  // A line the file lacks is empty.
  ExpectKept(configuration.Line(9), "", true);
}

// A file that is `head`, then `line` `count` times, then `tail`, made as it
// is read: a ZEB.CFG far larger than anything the test holds.
class RepeatedLineFiles : public MemoryFileSystem {
 public:
  RepeatedLineFiles(std::string head, std::string line, long count,
                    std::string tail)
      : MemoryFileSystem(""),
        head_(std::move(head)),
        line_(std::move(line)),
        count_(count),
        tail_(std::move(tail)) {}

  Status OpenForReading(const std::string& /*path*/,
                        std::unique_ptr<Reader>* reader) override {
    *reader = std::make_unique<Repeating>(*this);
    return {};
  }

  std::uint64_t size() const {
    return head_.size() + line_.size() * static_cast<std::uint64_t>(count_) +
           tail_.size();
  }

 private:
  class Repeating : public Reader {
   public:
    explicit Repeating(const RepeatedLineFiles& file) : file_(file) {}
    Status Read(char* buffer, std::size_t capacity,
                std::size_t* count) override {
      *count = 0;
      while (*count < capacity && piece_ < 3) {
        const std::string& bytes = piece_ == 0   ? file_.head_
                                   : piece_ == 1 ? file_.line_
                                                 : file_.tail_;
        const std::size_t taken =
            std::min(capacity - *count, bytes.size() - at_);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at_), taken,
                    buffer + *count);
        *count += taken;
        at_ += taken;
        if (at_ == bytes.size()) {
          at_ = 0;
          if (piece_ != 1 || ++repeated_ >= file_.count_) {
            ++piece_;
          }
        }
      }
      return {};
    }
    Status Close() override { return {}; }

   private:
    const RepeatedLineFiles& file_;
    int piece_ = 0;
    long repeated_ = 0;
    std::size_t at_ = 0;
  };

  std::string head_;
  std::string line_;
  long count_;
  std::string tail_;
};

TEST_F(ConfigurationTest, MemoryGrowsWithTheLineCountNotTheLines) {
  // The largest count there is, long descriptions and titles, and as many
  // long lines again after the scheme name.
  constexpr long kCount = 32767;
  const std::string long_line(1000, 'D');
  std::string tail = "lists/\r\n" + std::string(kMaxLineLength, 'T') + "\r\n" +
                     long_line + "\r\nRed\r\n";
  for (int i = 0; i < 100; ++i) {
    tail += std::string(kMaxLineLength, 'x') + "\r\n";
  }
  RepeatedLineFiles file("32767\r\n", long_line + "\r\n", kCount, tail);
  TextFiles files(file);
  Configuration configuration;
  LoadConfiguration(files, &configuration);
  DeriveSettings(&configuration);
  EXPECT_EQ(configuration.line_count, kCount + 5 + 100);
  ASSERT_EQ(configuration.lines.size(), static_cast<std::size_t>(kCount + 5));
  EXPECT_EQ(configuration.settings.scheme_name, "Red");
  EXPECT_EQ(configuration.settings.listing_prefix, "lists/");
  EXPECT_EQ(configuration.Description(kCount),
            long_line.substr(0, kKeptTextLength));
  EXPECT_EQ(configuration.Line(kCount + 1).length, long_line.size());
  EXPECT_EQ(configuration.Line(kCount + 3).length, kMaxLineLength);
  // What is held: the table and the texts in it, a few hundred bytes a
  // line, against the more than 36 MB read.
  std::uint64_t held = configuration.lines.capacity() * sizeof(KeptLine);
  for (const KeptLine& line : configuration.lines) {
    held += line.text.capacity() + 1;
  }
  EXPECT_GT(file.size(), 36'000'000U);
  EXPECT_LE(held, configuration.lines.size() *
                      (2 * sizeof(KeptLine) + kKeptTextLength + 1));
}

TEST_F(ConfigurationTest, Failures) {
  EXPECT_EQ(LoadFailure("-1\r\n"), Message::kSubscriptOutOfRange);
  EXPECT_EQ(LoadFailure("40000\r\n"), Message::kOverflow);
  EXPECT_EQ(LoadFailure("40000%\r\n"), Message::kTypeMismatch);
  // The whole file is read before line 1 is judged: a later line that is
  // too long is what the run reports.
  EXPECT_EQ(LoadFailure("40000\r\n" + std::string(40'000, 'x') + "\r\n"),
            Message::kIllegalFunctionCall);
  FakePlatform fake;
  TextFiles files(fake.files);
  Configuration configuration;
  EXPECT_EQ(FailureOf([&] { LoadConfiguration(files, &configuration); }),
            Message::kFileNotFound);
}

TEST(CharacterSetTest, UtfEightOrWindows1252Told) {
  struct Case {
    std::string text;
    bool utf8;
    bool windows_1252;
  };
  const Case cases[] = {
      {"Plain ASCII", false, false},
      {"Caf\xC3\xA9", true, false},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D", true, false},
      {"\xF0\x9F\x93\x81 files", true, false},
      {"\xE2\x95\x90\xE2\x95\x97 box", true, false},  // box pieces in UTF-8
      {"\xC9\xCD\xBB box", false, false},             // and in code page 437
      {"\xCD\xBB", false, false},  // U+037B, as pieces of a box
      {"Caf\xC3", false, false},   // cut short
      {"Caf\xE9", false, true},
      {"\xE9"
       "cole",
       false, true},
      {"\x93zip\x94", false, true},
      {"A \x96 B", false, true},
      {"don\x92t", false, true},
      {"Caf\x82 K\x94ln o\x97", false, false},  // accented letters of 437
      {"Stra\xE1"
       "e 20\xF8"
       "C 5\xE6s m\xFD",
       false, false},
      {"\xDB\xDB Files \xB1\xB2", false, false},
      {"\x93 alone", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(LooksLikeUtf8(c.text), c.utf8);
    EXPECT_EQ(LooksLikeWindows1252(c.text), c.windows_1252);
  }
}

}  // namespace
}  // namespace dirhead
