/*
 * Turns texts, counts and positions into short pieces that longer lines are built from; each
 * function returns a new string and keeps no state, and Quoted cuts its text before passing it
 * through Shown.
 */
#include "run/shown_text.h"

#include "run/configuration.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

constexpr std::size_t kShownValueLength = 40;

}  // namespace

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char byte : text) {
    // Where char is signed, a byte from 0x80 up would compare as negative and be taken for a
    // control byte; unsigned, it passes through unchanged.
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) {
      shown += '^';
      // Flipping bit 0x40 turns 0x0A into 0x4A, "J", and 0x7F into 0x3F, "?".
      shown += static_cast<char>(value ^ 0x40U);
    } else {
      shown += byte;
    }
  }
  return shown;
}

std::string Quoted(std::string_view text) {
  const bool cut = text.size() > kShownValueLength;
  std::string quoted = "\"";
  // The limit counts bytes of the input, so no "^J" pair is split, but 40 control bytes show as 80
  // characters.
  quoted += Shown(cut ? text.substr(0, kShownValueLength) : text);
  quoted += cut ? "...\"" : "\"";
  return quoted;
}

std::string Counted(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string Grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Working from the right leaves the positions still to come unmoved: "1234567" gets a comma at
  // 4, then at 1, and stops there as "1,234,567". "123" gets none.
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

std::string ConfigurationLine(long number) {
  return std::string(kConfigurationPath) + " line " + std::to_string(number);
}

std::string SizeFieldText() {
  // Both ends are inclusive, hence the 1 taken off: a start of 15 and a width of 7 end at 21.
  return "characters " + std::to_string(kSizeFieldStart) + " to " +
         std::to_string(kSizeFieldStart + kSizeFieldWidth - 1);
}

}  // namespace dirhead
