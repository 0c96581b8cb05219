#include "platform/stop_line.h"

namespace dirhead {
namespace {

// Appends `text` to the `*length` bytes of `buffer`, as far as it goes. A
// loop of byte copies: nothing a signal handler may not call.
void Append(std::span<char> buffer, std::size_t* length,
            std::string_view text) noexcept {
  for (const char byte : text) {
    if (*length == buffer.size()) {
      return;
    }
    buffer[(*length)++] = byte;
  }
}

}  // namespace

std::size_t BuildStopLine(std::string_view cause, std::string_view note,
                          std::span<char, kStopLineCapacity> line) noexcept {
  std::size_t length = 0;
  Append(line, &length, "dirhead: stopped by ");
  Append(line, &length, cause);
  if (!note.empty()) {
    Append(line, &length, "; ");
    Append(line, &length, note);
  }
  Append(line, &length, "\n");
  return length;
}

std::size_t NumberedCause(std::string_view prefix, unsigned number,
                          std::span<char, kStopCauseCapacity> cause) noexcept {
  std::size_t length = 0;
  Append(cause, &length, prefix);
  // The digits come last first.
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) {
    Append(cause, &length, std::string_view(&digits[--count], 1));
  }
  return length;
}

}  // namespace dirhead
