#include "run/configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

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

}  // namespace
}  // namespace dirhead
