// The line reader over arbitrary bytes, served in blocks of every size the
// file system may return: the lines it gives are those of a reader taking
// one byte at a time by the line-end rules, and it fails only where that
// reader meets a line too long.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_files.h"
#include "testing/lines_by_byte.h"
#include "testing/memory_file_system.h"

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
  std::vector<std::string> expected = dirhead::LinesByteByByte(bytes);
  std::vector<std::string> lines;
  try {
    dirhead::TextReader file = files.OpenForReading("F", dirhead::Site::kRun);
    std::string spill;
    while (!file.AtEnd(dirhead::Site::kRun)) {
      lines.emplace_back(file.ReadLineInPlace(&spill, dirhead::Site::kRun));
    }
    file.Close(dirhead::Site::kRun);
  } catch (const dirhead::FatalError&) {
    // A line too long: the first line the reader did not give must be one.
    if (lines.size() >= expected.size() ||
        expected[lines.size()].size() <= dirhead::kMaxLineLength) {
      std::abort();
    }
    expected.resize(lines.size());
  }
  if (lines != expected) {
    std::abort();
  }
  return 0;
}
