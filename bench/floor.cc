// The floor of the sequential run: only what no conforming run can avoid,
// one step after the other. It reads every listing named by ZEB.CFG in
// 512-byte read() calls and looks at nothing, and per directory replaces
// "COUNT" (temporary, write, close, rename) and a 791-byte header file
// (temporary, write, fsync, close, rename, fsync of its folder) with fixed
// content.
#include <unistd.h>

#include <string>

#include "bench_files.h"

namespace {

constexpr const char* kProgram = "floor";

void Replace(const std::string& path, const std::string& bytes, bool durable) {
  const std::string temporary = bench::TemporaryOf(path);
  const int descriptor = bench::CreateWith(kProgram, temporary, bytes);
  if (durable && fsync(descriptor) != 0) {
    bench::Fail(kProgram, "cannot sync", temporary);
  }
  bench::CloseOrFail(kProgram, descriptor, temporary);
  bench::RenameOrFail(kProgram, temporary, path);
  if (durable) {
    bench::SyncFolder(kProgram, bench::FolderOf(path));
  }
}

}  // namespace

int main() {
  const bench::Settings settings = bench::ReadSettings(kProgram);
  const std::string count = "   0\r\n     0\r\n";
  const std::string header = bench::HeaderBytes();
  for (long j = 1; j <= settings.directories; ++j) {
    const std::string listing = settings.Listing(j);
    bench::ReadThrough(kProgram, listing);
    Replace("COUNT", count, /*durable=*/false);
    Replace(listing + ".HED", header, /*durable=*/true);
  }
  return 0;
}
