#include "view/png_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <ansilove.h>

#include "view/header_text.h"

namespace dirhead {
namespace {

constexpr char kScreenAttribute = 0x07;  // light grey on black

// Writes the picture itself rather than through ansilove_savefile, whose
// only word on any failure is "Error writing file.": the reason a picture
// cannot be written (a missing folder, a full disk, no permission) is in
// errno, and the caller names the file.
bool WritePicture(const std::string& png_path, const ansilove_png& picture,
                  std::string* error) {
  const int descriptor =
      open(png_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const auto* bytes = picture.buffer;
  std::size_t left =
      picture.length > 0 ? static_cast<std::size_t>(picture.length) : 0;
  while (left > 0) {
    const ssize_t written = write(descriptor, bytes, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      *error = std::strerror(written < 0 ? errno : ENOSPC);
      close(descriptor);
      return false;
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  if (close(descriptor) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string PictureCells(std::string_view bytes) {
  std::string cells;
  char attribute = kScreenAttribute;
  std::size_t line_start = 0;
  // Blanks up to the row's end; an empty line is one blank row.
  auto end_row = [&] {
    const std::size_t row_bytes = 2 * kScreenColumns;
    const std::size_t used = (cells.size() - line_start) % row_bytes;
    if (used != 0 || cells.size() == line_start) {
      for (std::size_t left = (row_bytes - used) / 2; left > 0; --left) {
        cells += ' ';
        cells += kScreenAttribute;
      }
    }
  };
  ReadAsHost(
      bytes, [&](unsigned code) { attribute = static_cast<char>(code); },
      [&] {
        end_row();
        line_start = cells.size();
      },
      [&](unsigned char byte) {
        cells += static_cast<char>(byte);
        cells += attribute;
      });
  if (cells.size() != line_start) {
    end_row();
  }
  return cells;
}

bool RenderPng(const std::string& cells, const std::string& png_path,
               std::string* error) {
  // libansilove reads from a file; the pictures of several files are one
  // picture, so it gets a scratch copy of their cells.
  char scratch[] = "/tmp/dirhead-view-XXXXXX";
  const int descriptor = mkstemp(scratch);
  if (descriptor < 0) {
    *error = std::string("cannot make a scratch file: ") + std::strerror(errno);
    return false;
  }
  const bool written = write(descriptor, cells.data(), cells.size()) ==
                       static_cast<ssize_t>(cells.size());
  const int write_error = errno;
  close(descriptor);
  if (!written) {
    unlink(scratch);
    *error = std::string("cannot write a scratch file in /tmp: ") +
             std::strerror(write_error);
    return false;
  }

  // The binary loader draws each cell's own glyph. libansilove's loader
  // for text with "@X" codes acts on LF, CR, tab and Ctrl-Z, drops a lone
  // "@" and clears the picture at "@CLS@": its picture would not be the
  // screen the terminal view shows.
  ansilove_ctx context{};
  ansilove_options options{};
  bool ok = ansilove_init(&context, &options) == 0 &&
            ansilove_loadfile(&context, scratch) == 0;
  if (ok) {
    options.columns = kScreenColumns;
    options.font = ANSILOVE_FONT_CP437;
    options.bits = 8;
    options.icecolors = true;  // backgrounds 8 to F bright, not blinking
    ok = ansilove_binary(&context, &options) == 0;
  }
  if (!ok) {
    const char* reason = ansilove_error(&context);
    *error = reason != nullptr ? reason : "libansilove failed";
  } else {
    ok = WritePicture(png_path, context.png, error);
  }
  ansilove_clean(&context);
  unlink(scratch);
  return ok;
}

}  // namespace dirhead
