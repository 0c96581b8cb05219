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

void ConsoleText::WriteItem(std::string_view item, Site site) {
  if (column_ > 0 && static_cast<int>(item.size()) > kWidth - column_) {
    WriteLineEnd(site);
  }
  Put(item, site);
  column_ += static_cast<int>(item.size());
}

void ConsoleText::WriteLineEnd(Site site) {
  Put(kLineEnd, site);
  column_ = 0;
}

void ConsoleText::WriteQuietly(std::string_view bytes) noexcept {
  (void)console_.Write(bytes);
  column_ += static_cast<int>(bytes.size());
}

void ConsoleText::WriteLineEndQuietly() noexcept {
  (void)console_.Write(kLineEnd);
  column_ = 0;
}

}  // namespace dirhead
