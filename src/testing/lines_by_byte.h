// For tests and fuzzers: the lines of a text as the line-end rules give
// them, taken one byte at a time, to hold the fast line reader to.
#ifndef DIRHEAD_TESTING_LINES_BY_BYTE_H_
#define DIRHEAD_TESTING_LINES_BY_BYTE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead {

// The lines of `bytes` as the run reads them (AtEnd before each line), for
// lines within the limit: CR ends a line and takes an LF right after it;
// a bare LF stays in the line, and so does a CR right after it; NUL is
// dropped; Ctrl-Z ends the data.
inline std::vector<std::string> LinesByteByByte(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\x1A') {
    std::string line;
    bool after_line_feed = false;
    while (at < bytes.size()) {
      const char byte = bytes[at++];
      if (byte == '\r' && !after_line_feed) {
        if (at < bytes.size() && bytes[at] == '\n') {
          ++at;
        }
        break;
      }
      if (byte == '\x1A') {
        lines.push_back(line);
        return lines;
      }
      if (byte != '\0') {
        line.push_back(byte);
        after_line_feed = byte == '\n';
      }
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_LINES_BY_BYTE_H_
