// The floor of a run that keeps the order of its output but shares the
// cost of syncing: the same 512-byte reads of every listing as the floor,
// "COUNT" opened once and rewritten in place for every directory (pwrite
// and ftruncate, never synced), and the 791-byte headers replaced in
// groups (see bench::HeaderGroups).
//
//   batched_floor [--group 62]
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_files.h"

namespace {

constexpr const char* kProgram = "batched_floor";

}  // namespace

int main(int argc, char** argv) {
  const long group = bench::Option(argc, argv, "--group", 62);
  if (group < 1) {
    return 2;
  }
  const bench::Settings settings = bench::ReadSettings(kProgram);
  const std::string count = "   0\r\n     0\r\n";
  const std::string header = bench::HeaderBytes();
  const int count_file = open("COUNT", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (count_file < 0) {
    bench::Fail(kProgram, "cannot open", "COUNT");
  }
  bench::HeaderGroups headers(kProgram, static_cast<std::size_t>(group));
  for (long j = 1; j <= settings.directories; ++j) {
    const std::string listing = settings.Listing(j);
    bench::ReadThrough(kProgram, listing);
    if (pwrite(count_file, count.data(), count.size(), 0) !=
            static_cast<ssize_t>(count.size()) ||
        ftruncate(count_file, static_cast<off_t>(count.size())) != 0) {
      bench::Fail(kProgram, "cannot rewrite", "COUNT");
    }
    headers.Add(listing + ".HED", header);
  }
  headers.Flush();
  bench::CloseOrFail(kProgram, count_file, "COUNT");
  return 0;
}
