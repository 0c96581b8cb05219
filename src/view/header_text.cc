#include "view/header_text.h"

namespace dirhead {
namespace {

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  return -1;
}

}  // namespace

int AttributeCodeAt(std::string_view bytes, std::size_t at) {
  if (at + 3 >= bytes.size() || bytes[at] != '@' || bytes[at + 1] != 'X') {
    return -1;
  }
  const int background = HexValue(bytes[at + 2]);
  const int foreground = HexValue(bytes[at + 3]);
  return background < 0 || foreground < 0 ? -1 : background * 16 + foreground;
}

std::string NotAHeader(std::string_view bytes) {
  if (bytes.empty()) {
    return "not a header file: it is empty";
  }
  // dirhead never writes a NUL (it drops them from what it reads); a file
  // that holds one is a program, a picture or an archive.
  if (bytes.find('\0') != std::string_view::npos) {
    return "not a header file: it holds NUL bytes";
  }
  if (bytes.find("\r\n") == std::string_view::npos) {
    return "not a header file: no line ends in CR LF";
  }
  std::size_t line = 1;
  std::size_t columns = 0;
  std::size_t wide_line = 0;  // the first line wider than the screen
  std::size_t wide_columns = 0;
  auto line_done = [&] {
    if (wide_line == 0 && columns > kScreenColumns) {
      wide_line = line;
      wide_columns = columns;
    }
  };
  ReadAsHost(
      bytes, [](unsigned) {},
      [&] {
        line_done();
        ++line;
        columns = 0;
      },
      [&](unsigned char) { ++columns; });
  line_done();
  if (wide_line == 0) {
    return "";
  }
  return "not a header file: line " + std::to_string(wide_line) + " is " +
         std::to_string(wide_columns) + " columns wide, more than " +
         std::to_string(kScreenColumns);
}

}  // namespace dirhead
