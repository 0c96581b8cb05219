// dirhead-view: shows files that carry "@X" attribute codes, such as the
// header files dirhead writes, in the terminal or as a PNG picture.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "view/header_text.h"
#include "view/png_view.h"
#include "view/terminal_view.h"

namespace {

constexpr std::string_view kUsage =
    "usage: dirhead-view [--color=WHEN] [--png OUT.png] FILE...\n";
constexpr std::string_view kHelp =
    "Shows files with @X attribute codes (dirhead's header files) in the\n"
    "terminal, in colour and with code page 437 box characters. A FILE may\n"
    "be spelled with backslashes, as dirhead prints it.\n"
    "\n"
    "  --color=WHEN   colours: auto (only to a terminal, and not when\n"
    "                 NO_COLOR is set), always or never; --color is always\n"
    "  --png OUT.png  render all the files into one PNG picture instead\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n";

// dirhead counts a backslash as a folder separator, so the paths it prints
// name the files it wrote only when read the same way.
std::string SystemPath(std::string path) {
  // Every backslash is replaced, wherever it stands: "out\BLUE.HED" becomes "out/BLUE.HED".
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The file's bytes, or false with the reason.
bool ReadFile(const std::string& path, std::string* bytes,
              std::string* reason) {
  // Only the file system sees the converted path; messages in main print the path as it was typed.
  const std::string system_path = SystemPath(path);
  // A folder opens as a stream without complaint and reads as nothing.
  std::error_code unknown;
  // The error_code form does not throw. For a path that does not exist it gives false, so the open
  // below fails and supplies the reason.
  if (std::filesystem::is_directory(system_path, unknown)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(system_path, std::ios::binary);
  // errno is read straight after the failed open, before another library call can change it.
  if (!in) {
    *reason = std::strerror(errno);
    return false;
  }
  std::stringstream contents;
  // An empty file inserts no characters, which sets the fail bit of `contents` but not of `in`, so
  // it still counts as read and gives an empty string.
  contents << in.rdbuf();
  if (in.bad()) {
    *reason = std::strerror(errno);
    return false;
  }
  *bytes = contents.str();
  // `*bytes` is assigned only on this path; after a false return it is as the caller left it.
  return true;
}

}  // namespace

// Returns 0 on success, 1 when a file, the picture or the output failed, and 2 for a wrong command
// line. Options are acted on in order, so "--help" wins over a bad option after it but not over
// one before it.
int main(int argc, char** argv) {
  std::string png_path;
  // A view is enough here, because it points at a literal or into argv, and both outlive its use.
  std::string_view colour_when = "auto";
  std::vector<std::string> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" is a file name like any other, not standard input. After "--" everything is a
    // name, so "-- --png" shows a file called "--png".
    if (options_done || argument == "-" || !argument.starts_with("-")) {
      paths.emplace_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    } else if (argument == "--version") {
      std::cout << "dirhead-view " << DIRHEAD_VERSION << "\n";
      return 0;
    } else if (argument == "--color") {
      colour_when = "always";
    } else if (argument.starts_with("--color=")) {
      // "--color=" is 8 characters long. With nothing after it the value is empty and is refused
      // below.
      colour_when = argument.substr(8);
      if (colour_when != "auto" && colour_when != "always" &&
          colour_when != "never") {
        std::cerr << "dirhead-view: --color takes auto, always or never, not "
                  << colour_when << "\n"
                  << kUsage;
        return 2;
      }
    } else if (argument == "--png" || argument.starts_with("--png=")) {
      if (argument != "--png") {
        png_path = std::string(argument.substr(6));
      } else if (i + 1 < argc) {
        // The next argument is taken as the name even if it starts with a dash, and stepping `i`
        // keeps it from being read again as a FILE.
        png_path = argv[++i];
      } else {
        // Drops the name an earlier --png may have set, so that "--png a.png --png" is an error
        // and does not quietly write a.png.
        png_path.clear();
      }
      if (png_path.empty()) {
        std::cerr << "dirhead-view: --png needs the name of the picture to "
                     "write: --png OUT.png\n"
                  << kUsage;
        return 2;
      }
    } else {
      std::cerr << "dirhead-view: unknown option " << argument << "\n"
                << kUsage;
      return 2;
    }
  }
  if (paths.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  const dirhead::Colours colours = dirhead::ColoursFor(
      colour_when, isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"));
  int status = 0;
  std::string cells;  // of the picture, with --png
  try {
    // Built inside the try block because the constructor throws when the C library lacks the
    // conversion; one converter serves all the files.
    dirhead::Cp437ToUtf8 converter;
    for (const std::string& path : paths) {
      std::string bytes;
      std::string reason;
      if (!ReadFile(path, &bytes, &reason)) {
        std::cerr << "dirhead-view: " << path << ": " << reason << "\n";
        status = 1;
        // One unreadable file does not stop the rest; the status of 1 is kept until the end.
        continue;
      }
      // In the file's turn and before it is shown, as the reason a file
      // cannot be read is.
      const std::string not_a_header = dirhead::NotAHeader(bytes);
      // This is a notice only: the file is still shown and the exit status stays as it was.
      if (!not_a_header.empty()) {
        std::cerr << "dirhead-view: " << path << ": " << not_a_header << "\n";
      }
      if (png_path.empty()) {
        std::cout << dirhead::TerminalText(bytes, colours, converter);
      } else {
        // Cells pile up in command-line order and are rendered once, after the last file.
        cells += dirhead::PictureCells(bytes);
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "dirhead-view: " << error.what() << "\n";
    return 1;
  }
  // When no file gave any cells, no picture is written, and `status` tells whether a read failed.
  if (!png_path.empty() && !cells.empty()) {
    std::string error;
    if (!dirhead::RenderPng(cells, png_path, &error)) {
      std::cerr << "dirhead-view: " << png_path << ": " << error << "\n";
      return 1;
    }
  }
  // Buffered output may fail only when it is flushed, so the flush has to come before the stream
  // is tested; a full disk then gives 1.
  std::cout.flush();
  return std::cout ? status : 1;
}
