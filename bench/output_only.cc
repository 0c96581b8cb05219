// The physical limit of a run's output: no listing is read and "COUNT" is
// not written; only the N header files named by ZEB.CFG are replaced
// durably, in groups of 4,096 (see bench::HeaderGroups). No run that
// writes its headers durably to this file system can be faster.
//
//   output_only [--group 4096]
#include <string>

#include "bench_files.h"

namespace {

constexpr const char* kProgram = "output_only";

}  // namespace

int main(int argc, char** argv) {
  const long group = bench::Option(argc, argv, "--group", 4096);
  if (group < 1) {
    return 2;
  }
  const bench::Settings settings = bench::ReadSettings(kProgram);
  const std::string header = bench::HeaderBytes();
  bench::HeaderGroups headers(kProgram, static_cast<std::size_t>(group));
  for (long j = 1; j <= settings.directories; ++j) {
    headers.Add(settings.Listing(j) + ".HED", header);
  }
  headers.Flush();
  return 0;
}
