#include "view/terminal_view.h"

#include <array>
#include <cerrno>
#include <stdexcept>

#include "view/header_text.h"

namespace dirhead {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// PC palette order (black, blue, green, cyan, red, magenta, brown, grey)
// to ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<unsigned, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// What the PC screen shows for the control bytes 0x00 to 0x1F, in UTF-8:
// the glyphs of code page 437's chart, with NUL a blank. The C library's
// converter passes these bytes on as the control characters they are,
// which a terminal would act on instead of showing.
constexpr std::array<std::string_view, 0x20> kControlGlyphs = {
    " ",      "\u263A",
    "\u263B", "\u2665",  // 0x00 blank, faces, heart
    "\u2666", "\u2663",
    "\u2660", "\u2022",  // 0x04 diamond, club, spade, bullet
    "\u25D8", "\u25CB",
    "\u25D9", "\u2642",  // 0x08 inverse bullet, circles, male
    "\u2640", "\u266A",
    "\u266B", "\u263C",  // 0x0C female, notes, sun
    "\u25BA", "\u25C4",
    "\u2195", "\u203C",  // 0x10 pointers, arrow, double !
    "\u00B6", "\u00A7",
    "\u25AC", "\u21A8",  // 0x14 pilcrow, section, bar, arrow
    "\u2191", "\u2193",
    "\u2192", "\u2190",  // 0x18 arrows
    "\u221F", "\u2194",
    "\u25B2", "\u25BC",  // 0x1C angle, arrow, pointers
};
constexpr std::string_view kDeleteGlyph = "\u2302";  // 0x7F, the house

// The glyph for a byte the terminal would take as a control, or empty for
// a byte that is a character to the terminal as well.
std::string_view ControlGlyph(unsigned char byte) {
  if (byte < kControlGlyphs.size()) {
    return kControlGlyphs[byte];
  }
  return byte == 0x7F ? kDeleteGlyph : std::string_view();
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
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const std::string_view glyph =
        ControlGlyph(static_cast<unsigned char>(bytes[at]));
    if (!glyph.empty()) {
      Convert(bytes.substr(run_start, at - run_start), out);
      *out += glyph;
      run_start = at + 1;
    }
  }
  Convert(bytes.substr(run_start), out);
}

void Cp437ToUtf8::Convert(std::string_view bytes, std::string* out) {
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
  std::string characters;  // the run since the last code or line end
  bool coloured = false;
  auto flush = [&] {
    converter.Append(characters, &out);
    characters.clear();
  };
  ReadAsHost(
      bytes,
      [&](unsigned attribute) {
        flush();
        if (colours == Colours::kShown) {
          out += SgrFor(attribute);
          coloured = true;
        }
      },
      [&] {
        flush();
        // A terminal fills the new line with the colour in force.
        if (coloured) {
          out += kReset;
          coloured = false;
        }
        out += "\r\n";
      },
      [&](unsigned char byte) { characters += static_cast<char>(byte); });
  flush();
  if (coloured) {
    out += kReset;
  }
  return out;
}

}  // namespace dirhead
