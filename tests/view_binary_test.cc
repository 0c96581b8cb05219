// dirhead-view as a command: its options, its errors and its pictures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

struct Outputs {
  int status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs the shell command `command` and reads its standard output.
Result RunShell(const std::string& command) {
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

// Runs dirhead-view with `arguments`, after the shell words in `before`
// (a "cd DIR &&" or a variable setting); both outputs go to one pipe.
Result View(const std::string& arguments, const std::string& before = "") {
  return RunShell(before + " " + DIRHEAD_VIEW_BINARY + " " + arguments +
                  " 2>&1");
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

// Terminal controls that a description in ZEB.CFG can carry into a header
// (dirhead drops only NUL and stops at Ctrl-Z): a new window title, a
// cleared screen, a full reset, the cursor sent home, the 8-bit CSI, a lone
// CR and LF, a backspace and a DEL.
const std::string kControls =
    "\x1b]0;pwned\x07"
    "\x1b[2J"
    "\x1b"
    "c"
    "\x1b[H"
    "\x9b"
    "2J\r=\n\x08\x7f";
// What the PC screen shows for them.
const std::string kControlGlyphs =
    "\u2190]0;pwned\u2022\u2190[2J\u2190c\u2190[H\u00A2"
    "2J\u266A=\u25D9\u25D8\u2302";

// `text` with `replacement` in place of as many blanks, the first of them
// one blank after `mark`.
std::string AfterMark(std::string text, const std::string& mark,
                      const std::string& replacement, std::size_t blanks) {
  const std::size_t at = text.find(mark);
  EXPECT_NE(at, std::string::npos) << mark;
  const std::size_t start = at + mark.size() + 1;
  EXPECT_EQ(text.substr(start, blanks), std::string(blanks, ' '));
  return text.replace(start, blanks, replacement);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The blue header of a directory whose description holds kControls.
std::string HeaderWithControls() {
  return AfterMark(FileBytes(Golden("BLUE.HED")), "Directory@X1E", kControls,
                   kControls.size());
}

// What the viewer shows for it, in colour: the clean header's bytes with
// the glyphs in the description's place.
std::string HeaderWithControlsShown() {
  return AfterMark(FileBytes(Golden("view/BLUE.txt")), "Directory\x1b[93;44m",
                   kControlGlyphs, kControls.size());
}

std::string WithoutColours(std::string text) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos;
       at = text.find("\x1b[", at)) {
    text.erase(at, text.find('m', at) + 1 - at);
  }
  return text;
}

// The first control character in `output` that is neither part of a CR LF
// nor an SGR sequence ("ESC [ digits and semicolons m"), with its offset,
// or empty when there is none.
std::string RawControl(const std::string& output) {
  for (std::size_t at = 0; at < output.size(); ++at) {
    const auto byte = static_cast<unsigned char>(output[at]);
    if (byte == '\r' && at + 1 < output.size() && output[at + 1] == '\n') {
      ++at;
      continue;
    }
    if (byte == 0x1B && output.compare(at, 2, "\x1b[") == 0) {
      const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
      if (end != std::string::npos && output[end] == 'm') {
        at = end;
        continue;
      }
    }
    const bool c1 = byte == 0xC2 && at + 1 < output.size() &&
                    static_cast<unsigned char>(output[at + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(at) +
             ": " + testing::PrintToString(output.substr(at, 16));
    }
  }
  return "";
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

  // The path of a new file `name` in the folder that holds `bytes`.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = InFolder(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs dirhead-view with `arguments`; the standard error is kept apart.
  Outputs ViewApart(const std::string& arguments) const {
    const std::string errors = InFolder("errors");
    const Result result = RunShell(std::string(DIRHEAD_VIEW_BINARY) + " " +
                                   arguments + " 2>'" + errors + "'");
    return {result.status, result.output, FileBytes(errors)};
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

// A header whose description carries terminal controls, shown into a pipe:
// each control is its glyph, and the rest is the clean header's bytes.
TEST_F(ViewBinaryTest, ControlsInAHeaderReachAPipeAsGlyphs) {
  const std::string header = Write("DIR1.HED", HeaderWithControls());
  const Outputs coloured = ViewApart("--color=always " + header);
  EXPECT_EQ(coloured.status, 0);
  EXPECT_EQ(coloured.errors, "");  // a header, though not a clean one
  EXPECT_EQ(RawControl(coloured.output), "");
  EXPECT_EQ(coloured.output, HeaderWithControlsShown());
  const Outputs plain = ViewApart(header);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(RawControl(plain.output), "");
  EXPECT_EQ(plain.output, WithoutColours(HeaderWithControlsShown()));
  EXPECT_EQ(plain.output.find('\x1b'), std::string::npos);
}

// A file that cannot be a header is said to be none, in one line, and is
// still shown with nothing in it acting on the terminal; the exit status
// is that of a file shown.
TEST_F(ViewBinaryTest, NotAHeaderIsSaidAndShownSafely) {
  std::string program =
      "\x7f"
      "ELF\x02\x01\x01" +
      std::string(9, '\0');
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    program += static_cast<char>(byte);
  }
  program += kControls;
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
    std::string shown;  // a part of the output
  };
  const Case cases[] = {
      {"ls", program, "it holds NUL bytes",
       "\u2302"
       "ELF\u263B\u263A\u263A   "},
      {"wide.txt", std::string(100, '=') + "\r\n",
       "line 1 is 100 columns wide, more than 80", std::string(100, '=')},
      {"unix.txt", "one\ntwo\x1b[2J\n", "no line ends in CR LF",
       "one\u25D9two\u2190[2J\u25D9"},
      {"empty", "", "it is empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    for (const char* colours : {"--color=always", "--color=never"}) {
      SCOPED_TRACE(colours);
      const Outputs shown = ViewApart(std::string(colours) + " " + path);
      EXPECT_EQ(shown.status, 0);
      EXPECT_EQ(shown.errors, "dirhead-view: " + path +
                                  ": not a header file: " + c.reason + "\n");
      EXPECT_EQ(RawControl(shown.output), "");
      EXPECT_THAT(WithoutColours(shown.output), HasSubstr(c.shown));
    }
  }
  const Outputs drawn = ViewApart("--png " + InFolder("ls.png") + " " +
                                  InFolder("ls") + " " + Golden("RED.HED"));
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.errors, "dirhead-view: " + InFolder("ls") +
                              ": not a header file: it holds NUL bytes\n");
  EXPECT_EQ(PngSize(InFolder("ls.png")), std::make_pair(80U * 8, 11U * 16));
}

// Each line of the picture is one row or, wider than 80 columns, more; a
// lone LF or a Ctrl-Z is a glyph in the row, not a line end or the end.
TEST_F(ViewBinaryTest, PngRowsAreTheLinesAndNothingElse) {
  struct Case {
    std::string bytes;
    unsigned rows;
  };
  const Case cases[] = {
      {"A\nB\r\n", 1},
      {"A\x1a\r\nB\r\n", 2},
      {"A\r\n\r\nB\r\n", 3},
      {std::string(80, '=') + "\r\n", 1},
      {std::string(100, '=') + "\r\n", 2},
      {"@X4cA\r\n", 1},  // a lower-case code
  };
  const std::string png = InFolder("rows.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Result result = View("--png " + png + " " + Write("FILE", c.bytes));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(PngSize(png), std::make_pair(80U * 8, c.rows * 16));
  }
}

// A tmux server of the test's own, its socket in a folder of its own under
// /tmp (a socket's path is limited to about 100 bytes, which a test folder
// may exceed); the server and the folder end with the object.
class TmuxServer {
 public:
  TmuxServer() {
    char folder[] = "/tmp/dirhead-view-tmux-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      folder_ = folder;
    }
  }
  ~TmuxServer() {
    if (!folder_.empty()) {
      Tmux("kill-server");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  bool Started() const { return !folder_.empty(); }

  // What `tmux ARGUMENTS` writes, both outputs together. UTF-8 both ways,
  // whatever the locale the test runs in, and no configuration file.
  std::string Tmux(const std::string& arguments) const {
    return RunShell("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S '" + folder_ +
                    "/socket' " + arguments + " 2>&1 </dev/null")
        .output;
  }

 private:
  std::string folder_;
};

std::vector<std::string> LinesOf(const std::string& text,
                                 const std::string& line_end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find(line_end); end != std::string::npos;
       end = text.find(line_end, start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + line_end.size();
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The header with controls in its description, on a real terminal: tmux
// runs the viewer in a detached pane of 100 by 30 cells. The title stays,
// the line written before the header stays on the screen, and every line of
// the header is in its place with the glyphs in it, in the header's colours.
TEST_F(ViewBinaryTest, ControlsInAHeaderDoNothingOnATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  }
  const std::string header = Write("DIR1.HED", HeaderWithControls());
  const TmuxServer server;
  ASSERT_TRUE(server.Started()) << "no folder for the tmux socket in /tmp";
  // The pane waits for the title to be set before it shows the header.
  const std::string pane_command =
      "tmux wait-for go; echo before the header; \"" +
      std::string(DIRHEAD_VIEW_BINARY) + "\" \"" + header +
      "\"; echo; echo viewer done; exec sleep 60";
  ASSERT_EQ(server.Tmux("new-session -d -x 100 -y 30 '" + pane_command + "'"),
            "");
  ASSERT_EQ(server.Tmux("select-pane -T 'header test'"), "");
  ASSERT_EQ(server.Tmux("display -p '#{pane_title}'"), "header test\n");
  ASSERT_EQ(server.Tmux("wait-for -S go"), "");
  std::string screen;
  for (int tries = 0; tries < 200; ++tries) {
    screen = server.Tmux("capture-pane -p");
    if (screen.find("viewer done") != std::string::npos) {
      break;
    }
    usleep(50'000);
  }
  EXPECT_EQ(server.Tmux("display -p '#{pane_title}'"), "header test\n");

  std::vector<std::string> expected = {"before the header"};
  for (std::string line :
       LinesOf(WithoutColours(HeaderWithControlsShown()), "\r\n")) {
    line.erase(line.find_last_not_of(' ') + 1);  // tmux leaves them out
    expected.push_back(line);
  }
  expected.emplace_back("viewer done");  // after the empty line of "echo"
  const std::vector<std::string> lines = LinesOf(screen, "\n");
  ASSERT_GE(lines.size(), expected.size()) << screen;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1 << " of\n" << screen;
  }

  // The description is yellow (93) on blue (44), as in a clean header.
  const std::string coloured = server.Tmux("capture-pane -p -e");
  const std::size_t glyphs = coloured.find(kControlGlyphs);
  ASSERT_NE(glyphs, std::string::npos) << coloured;
  const std::size_t colour = coloured.rfind("\x1b[", glyphs);
  ASSERT_NE(colour, std::string::npos);
  EXPECT_THAT(coloured.substr(colour, glyphs - colour), HasSubstr("93"));
}

}  // namespace
