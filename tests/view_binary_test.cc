// dirhead-view as a command: its options, its errors and its pictures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Result {
  int status;
  std::string output;  // standard output and standard error
};

// Runs dirhead-view with `arguments`, after the shell words in `before`
// (a "cd DIR &&" or a variable setting); both outputs go to one pipe.
Result View(const std::string& arguments, const std::string& before = "") {
  const std::string command =
      before + " " + DIRHEAD_VIEW_BINARY + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result result{-1, ""};
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Golden(const std::string& name) {
  return std::string(DIRHEAD_GOLDEN_DIR) + "/" + name;
}

// Width and height from a PNG's IHDR chunk.
std::pair<unsigned, unsigned> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string header(24, '\0');
  in.read(header.data(), 24);
  EXPECT_EQ(header.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(header.substr(12, 4), "IHDR");
  auto big_endian = [&](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = value << 8U | static_cast<unsigned char>(header[at + i]);
    }
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

// Each test works in a folder of its own, named after the test and the
// process, so that copies of this suite run side by side; it is removed
// after the test.
class ViewBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("dirhead-view-" + std::string(test->test_suite_name()) + "-" +
               test->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string InFolder(const std::string& name) const {
    return (folder_ / name).string();
  }

  std::filesystem::path folder_;
};

TEST_F(ViewBinaryTest, HelpVersionAndUsage) {
  const Result help = View("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, StartsWith("usage: dirhead-view [--color=WHEN]"));
  const Result version = View("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.output, StartsWith("dirhead-view "));
}

// A mistake in the arguments is said plainly, with the usage, and nothing
// is shown or drawn.
TEST_F(ViewBinaryTest, ArgumentMistakes) {
  const std::string blue = Golden("BLUE.HED");
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"--colour " + blue, "dirhead-view: unknown option --colour\n"},
      {"", "usage: dirhead-view"},
      {"--color=sometimes " + blue, "auto, always or never"},
      // --png last has no picture to write, and so no option is unknown.
      {blue + " --png", "dirhead-view: --png needs the name of the picture"},
      {"--png= " + blue, "dirhead-view: --png needs the name of the picture"},
      {"--png '' " + blue, "dirhead-view: --png needs the name of the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = View(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.output, HasSubstr(c.says));
    EXPECT_THAT(result.output, HasSubstr("usage: dirhead-view"));
    EXPECT_THAT(result.output, Not(HasSubstr("unknown option --png")));
    EXPECT_THAT(result.output, Not(HasSubstr("Directory")));
  }
}

// A picture that cannot be written is named, with the reason the system
// gave, whether the open, a write or the close failed.
TEST_F(ViewBinaryTest, PictureThatCannotBeWrittenIsNamedWithTheReason) {
  struct Case {
    std::string png;
    std::string reason;
  };
  const Case cases[] = {
      {InFolder("missing/headers.png"), "No such file or directory"},
      {folder_.string(), "Is a directory"},
      {"/dev/full", "No space left on device"},  // the write fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    const Result result = View("--png '" + c.png + "' " + Golden("CYAN.HED"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "dirhead-view: " + c.png + ": " + c.reason + "\n");
  }
}

TEST_F(ViewBinaryTest, UnreadableFileNamedInItsTurn) {
  const Result result = View("--color=always " + Golden("BLUE.HED") +
                             " /nonexistent/DIR9.HED " + Golden("RED.HED"));
  EXPECT_EQ(result.status, 1);
  const std::size_t blue = result.output.find("\x1b[94;44m");
  const std::size_t error = result.output.find(
      "dirhead-view: /nonexistent/DIR9.HED: No such file or directory\n");
  const std::size_t red = result.output.find("\x1b[91;41m");
  ASSERT_NE(blue, std::string::npos) << result.output;
  ASSERT_NE(error, std::string::npos) << result.output;
  ASSERT_NE(red, std::string::npos) << result.output;
  EXPECT_LT(blue, error);
  EXPECT_LT(error, red);
}

// A folder opens as a stream and reads as nothing; it is no file to show.
TEST_F(ViewBinaryTest, AFolderIsReportedLikeAnUnreadableFile) {
  const Result result = View(folder_.string() + " " + Golden("BLUE.HED"));
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr("dirhead-view: " + folder_.string() +
                                       ": Is a directory\n"));
  // The file after it is still shown: its box lines, in UTF-8.
  EXPECT_THAT(result.output, HasSubstr("\xE2\x94\x80"));
}

TEST_F(ViewBinaryTest, ColoursOnlyToATerminalOrWhenAskedFor) {
  const std::string blue = Golden("BLUE.HED");
  struct Case {
    std::string arguments;
    std::string before;
    bool coloured;
  };
  const Case cases[] = {
      {blue, "", false},  // a pipe
      {"--color=always " + blue, "", true},
      {"--color " + blue, "", true},
      {"--color=always " + blue, "NO_COLOR=1", true},
      {"--color=never " + blue, "", false},
      {"--color=auto " + blue, "NO_COLOR=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " " + c.arguments);
    const Result result = View(c.arguments, c.before);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find('\x1b') != std::string::npos, c.coloured);
    EXPECT_THAT(result.output, HasSubstr("Directory"));
    EXPECT_THAT(result.output, Not(HasSubstr("@X")));
  }
}

TEST_F(ViewBinaryTest, BackslashesSeparateFoldersAsInDirheadsPaths) {
  const std::string folder = folder_.string();
  std::filesystem::create_directories(folder_ / "C:" / "LISTS");
  std::filesystem::copy_file(Golden("GREEN.HED"),
                             folder_ / "C:" / "LISTS" / "DIR1.HED");
  const Result relative =
      View("'C:\\LISTS\\DIR1.HED'", "cd '" + folder + "' &&");
  EXPECT_EQ(relative.status, 0) << relative.output;
  EXPECT_THAT(relative.output, HasSubstr("Directory"));
  const Result missing =
      View("'C:\\LISTS\\DIR2.HED'", "cd '" + folder + "' &&");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.output,
              HasSubstr("dirhead-view: C:\\LISTS\\DIR2.HED: No such file"));
}

TEST_F(ViewBinaryTest, PngFitsEightyColumnsAndTheLines) {
  const std::string png = InFolder("headers.png");
  const Result one = View("--png " + png + " " + Golden("CYAN.HED"));
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(PngSize(png), std::make_pair(80U * 8, 7U * 16));
  const Result two = View("--png " + png + " " + Golden("CYAN.HED") + " " +
                          Golden("SILVER.HED"));
  ASSERT_EQ(two.status, 0) << two.output;
  EXPECT_EQ(PngSize(png), std::make_pair(80U * 8, 14U * 16));
}

}  // namespace
