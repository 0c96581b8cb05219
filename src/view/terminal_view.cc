#include "view/terminal_view.h"

#include <array>
#include <cerrno>
#include <stdexcept>

namespace dirhead {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// PC palette order (black, blue, green, cyan, red, magenta, brown, grey)
// to ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<unsigned, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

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

Cp437ToUtf8::Cp437ToUtf8() : converter_(iconv_open("UTF-8", "CP437")) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value.
  if (converter_ == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("no CP437 converter in this C library");
  }
}

Cp437ToUtf8::~Cp437ToUtf8() { iconv_close(converter_); }

void Cp437ToUtf8::Append(std::string_view bytes, std::string* out) {
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  std::array<char, 1024> chunk{};
  while (in_left > 0) {
    char* next = chunk.data();
    std::size_t room = chunk.size();
    const std::size_t result = iconv(converter_, &in, &in_left, &next, &room);
    out->append(chunk.data(), chunk.size() - room);
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Every byte has a character in code page 437; this cannot happen.
      throw std::runtime_error("CP437 conversion failed");
    }
  }
}

std::string SgrFor(unsigned attribute) {
  const unsigned background = (attribute >> 4U) & 0xFU;
  const unsigned foreground = attribute & 0xFU;
  const unsigned fg =
      (foreground >= 8 ? 90 : 30) + kAnsiColour[foreground & 7U];
  const unsigned bg =
      (background >= 8 ? 100 : 40) + kAnsiColour[background & 7U];
  return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

Colours ColoursFor(std::string_view when, bool output_is_terminal,
                   const char* no_color) {
  if (when == "always") {
    return Colours::kShown;
  }
  const bool unwanted = no_color != nullptr && *no_color != '\0';
  return when == "auto" && output_is_terminal && !unwanted ? Colours::kShown
                                                           : Colours::kLeftOut;
}

std::string TerminalText(std::string_view bytes, Colours colours,
                         Cp437ToUtf8& converter) {
  std::string out;
  bool coloured = false;
  std::size_t text_start = 0;
  auto flush = [&](std::size_t end) {
    converter.Append(bytes.substr(text_start, end - text_start), &out);
  };
  for (std::size_t at = 0; at < bytes.size();) {
    const char byte = bytes[at];
    if (byte == '@' && at + 3 < bytes.size() && bytes[at + 1] == 'X' &&
        HexValue(bytes[at + 2]) >= 0 && HexValue(bytes[at + 3]) >= 0) {
      flush(at);
      if (colours == Colours::kShown) {
        out += SgrFor(static_cast<unsigned>(HexValue(bytes[at + 2]) * 16 +
                                            HexValue(bytes[at + 3])));
        coloured = true;
      }
      at += 4;
      text_start = at;
      continue;
    }
    if ((byte == '\r' || byte == '\n') && coloured) {
      flush(at);
      out += kReset;
      coloured = false;
      text_start = at;
    }
    ++at;
  }
  flush(bytes.size());
  if (coloured) {
    out += kReset;
  }
  return out;
}

}  // namespace dirhead
