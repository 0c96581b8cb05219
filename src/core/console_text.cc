/*
 * Builds a whole line in memory, breaking it where an item would not fit, and hands it to the
 * console in one write. The quiet writers go straight to the console and only keep the column up
 * to date.
 */
#include "core/console_text.h"

#include <utility>

namespace dirhead {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void ConsoleText::Put(std::string_view bytes, Site site) {
  if (Status status = console_.Write(bytes); !status.ok()) {
    throw FatalError(Message::kDeviceIoError, site, std::move(status));
  }
}

void ConsoleText::Place(std::string_view item, std::string* line) {
  // At column 70 an item of 10 bytes stays and one of 11 moves down. At column 0 even an item over
  // 80 bytes stays.
  if (column_ > 0 && static_cast<int>(item.size()) > kWidth - column_) {
    line->append(kLineEnd);
    column_ = 0;
  }
  line->append(item);
  column_ += static_cast<int>(item.size());
}

void ConsoleText::WriteLine(std::initializer_list<std::string_view> items,
                            Site site) {
  std::string line;
  for (const std::string_view item : items) {
    Place(item, &line);
  }
  line.append(kLineEnd);
  column_ = 0;
  Put(line, site);
}

void ConsoleText::WriteQuietly(std::string_view bytes) noexcept {
  // Quietly: the report of a failure goes on whether the console takes it
  // or not.
  (void)console_.Write(bytes);
  column_ += static_cast<int>(bytes.size());
}

void ConsoleText::WriteLineEndQuietly() noexcept {
  // Quietly, as WriteQuietly.
  (void)console_.Write(kLineEnd);
  column_ = 0;
}

}  // namespace dirhead
