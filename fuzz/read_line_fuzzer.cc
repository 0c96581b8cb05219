// The line reader over arbitrary bytes, served in blocks of every size the
// file system may return.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text_files.h"
#include "platform/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t chunk = data[0] % 64 == 0 ? 512 : data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1,
                               size - 1);
  dirhead::MemoryFileSystem file_system(bytes, chunk);
  dirhead::TextFiles files(file_system);
  try {
    dirhead::TextReader file = files.OpenForReading("F", dirhead::Site::kRun);
    std::string line;
    std::size_t taken = 0;
    while (!file.AtEnd(dirhead::Site::kRun)) {
      file.ReadLine(&line, dirhead::Site::kRun);
      if (line.size() > dirhead::kMaxLineLength ||
          line.find('\0') != std::string::npos ||
          line.find('\x1A') != std::string::npos) {
        std::abort();
      }
      taken += line.size();
      if (taken > size) {
        std::abort();  // more bytes out than went in
      }
    }
    file.Close(dirhead::Site::kRun);
  } catch (const dirhead::FatalError&) {
    // A line too long: a normal outcome.
  }
  return 0;
}
