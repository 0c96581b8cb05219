#include "view/png_view.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <ansilove.h>

namespace dirhead {

bool RenderPng(const std::string& bytes, const std::string& png_path,
               std::string* error) {
  // libansilove reads from a file; the pictures of several files are one
  // text, so it gets a scratch copy of their bytes.
  char scratch[] = "/tmp/dirhead-view-XXXXXX";
  const int descriptor = mkstemp(scratch);
  if (descriptor < 0) {
    *error = std::string("cannot make a scratch file: ") + std::strerror(errno);
    return false;
  }
  const bool written = write(descriptor, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
  close(descriptor);
  if (!written) {
    unlink(scratch);
    *error = "cannot write a scratch file";
    return false;
  }

  ansilove_ctx context{};
  ansilove_options options{};
  bool ok = ansilove_init(&context, &options) == 0 &&
            ansilove_loadfile(&context, scratch) == 0;
  if (ok) {
    options.columns = 80;
    options.font = ANSILOVE_FONT_CP437;
    options.bits = 8;
    ok = ansilove_pcboard(&context, &options) == 0 &&
         ansilove_savefile(&context, png_path.c_str()) == 0;
  }
  if (!ok) {
    const char* reason = ansilove_error(&context);
    *error = reason != nullptr ? reason : "libansilove failed";
  }
  ansilove_clean(&context);
  unlink(scratch);
  return ok;
}

}  // namespace dirhead
