// The console as the run writes to it: texts and line ends on the standard
// output, with the column of the next character kept, so that a long item
// can be moved to a line of its own.
#ifndef DIRHEAD_CORE_CONSOLE_TEXT_H_
#define DIRHEAD_CORE_CONSOLE_TEXT_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/fatal_error.h"
#include "platform/platform.h"

namespace dirhead {

class ConsoleText {
 public:
  static constexpr int kWidth = 80;

  explicit ConsoleText(Console& console) : console_(console) {}

  // Writes the items one after the other, each moved to a line of its own
  // when the column is past the start of a line and the item is longer
  // than the rest of it, then a line end: all in one write, so that a line
  // is whole on the console or not there. A failed write ends the run with
  // "Device I/O error" at `site`.
  void WriteLine(std::initializer_list<std::string_view> items, Site site);

  // Writes without the line-break rule and ignores failures: for the error
  // report, which must not fail in its turn.
  void WriteQuietly(std::string_view bytes) noexcept;
  void WriteLineEndQuietly() noexcept;

  Console& console() { return console_; }

 private:
  void Put(std::string_view bytes, Site site);
  // Appends `item` to `*line`, a line end first where the rule wants one.
  void Place(std::string_view item, std::string* line);

  Console& console_;
  int column_ = 0;
};

}  // namespace dirhead

#endif  // DIRHEAD_CORE_CONSOLE_TEXT_H_
