// dirhead-view as a command: its options, its errors and its pictures.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Result {
  int status;
  std::string output;  // standard output and standard error
};

Result View(const std::string& arguments) {
  const std::string command =
      std::string(DIRHEAD_VIEW_BINARY) + " " + arguments + " 2>&1";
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

TEST(ViewBinaryTest, HelpVersionAndUsage) {
  const Result help = View("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, StartsWith("usage: dirhead-view [--png OUT.png]"));
  const Result version = View("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.output, StartsWith("dirhead-view "));
  const Result unknown = View("--colour " + Golden("BLUE.HED"));
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.output, HasSubstr("unknown option --colour"));
  EXPECT_THAT(unknown.output, HasSubstr("usage: dirhead-view"));
  EXPECT_EQ(View("").status, 2);
}

TEST(ViewBinaryTest, MissingFileNamedAfterShowingTheOthers) {
  const Result result =
      View(Golden("BLUE.HED") + " /nonexistent/DIR9.HED " + Golden("RED.HED"));
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr("dirhead-view: /nonexistent/DIR9.HED: "
                                       "No such file or directory"));
  EXPECT_THAT(result.output, HasSubstr("\x1b[94;44m"));  // blue shown
  EXPECT_THAT(result.output, HasSubstr("\x1b[91;41m"));  // red shown after
}

TEST(ViewBinaryTest, PngFitsEightyColumnsAndTheLines) {
  const std::string png = ::testing::TempDir() + "dirhead-view-test.png";
  const Result one = View("--png " + png + " " + Golden("CYAN.HED"));
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(PngSize(png), std::make_pair(80U * 8, 7U * 16));
  const Result two = View("--png " + png + " " + Golden("CYAN.HED") + " " +
                          Golden("SILVER.HED"));
  ASSERT_EQ(two.status, 0) << two.output;
  EXPECT_EQ(PngSize(png), std::make_pair(80U * 8, 14U * 16));
  std::remove(png.c_str());
}

}  // namespace
