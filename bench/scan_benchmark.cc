// The hot path of a listing scan, over listing bytes held in memory and
// served in blocks as large as the file layer asks for: reading lines, and
// reading, classifying and taking the size field's value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/conversions.h"
#include "core/text_files.h"
#include "stats/listing_scan.h"
#include "testing/memory_file_system.h"

namespace {

// About 10,000 lines in the operators' shape.
const std::string& Listing() {
  static const std::string kListing = [] {
    std::string listing;
    for (int i = 0; i < 10000; ++i) {
      const int kind = (i * 37) % 100;
      if (kind < 85) {
        std::string line = "FILE" + std::to_string(i) + ".ZIP";
        line.resize(14, ' ');
        const std::string size = std::to_string(1000 + (i * 7919) % 1999000);
        line += std::string(7 - size.size(), ' ') + size;
        line += "  03-01-96  archive fast DOS small game with source";
        listing += line;
      } else if (kind < 97) {
        listing += std::string(33, ' ') + "| registered docs archive update";
      } else {
        listing += "% shareware docs update";
      }
      listing += "\r\n";
    }
    return listing;
  }();
  return kListing;
}

void ReadLines(benchmark::State& state) {
  dirhead::MemoryFileSystem file_system(Listing());
  dirhead::TextFiles files(file_system);
  std::string line;
  for (auto _ : state) {
    dirhead::TextReader file =
        files.OpenForReading("L", dirhead::Site::kListingOpen);
    while (!file.AtEnd(dirhead::Site::kListingRead)) {
      file.ReadLine(&line, dirhead::Site::kListingRead);
      benchmark::DoNotOptimize(line.data());
    }
    file.Close(dirhead::Site::kListingClose);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(Listing().size()));
}
BENCHMARK(ReadLines);

void ScanLines(benchmark::State& state) {
  dirhead::MemoryFileSystem file_system(Listing());
  dirhead::TextFiles files(file_system);
  for (auto _ : state) {
    const dirhead::ListingTotals totals = dirhead::ScanListing(files, "DIR1");
    benchmark::DoNotOptimize(totals.file_count);
    benchmark::DoNotOptimize(totals.byte_total);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(Listing().size()));
}
BENCHMARK(ScanLines);

void SizeField(benchmark::State& state) {
  const std::string field = "1234567";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dirhead::NumericValue(field, dirhead::Site::kListingSize));
  }
  state.SetBytesProcessed(state.iterations() * 7);
}
BENCHMARK(SizeField);

// Size fields as a real area has them, from a few bytes to megabytes, in
// an order the processor cannot learn.
void MixedSizeFields(benchmark::State& state) {
  std::vector<std::string> fields;
  std::uint32_t seed = 1;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1664525U + 1013904223U;
    const std::uint32_t digits = 1 + (seed >> 8U) % 7;
    std::uint32_t size = seed >> 4U;
    std::string text;
    for (std::uint32_t at = 0; at < digits; ++at, size /= 10) {
      text.insert(text.begin(), static_cast<char>('0' + size % 10));
    }
    text.insert(0, 7 - text.size(), ' ');
    fields.push_back(text);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dirhead::NumericValue(fields[next], dirhead::Site::kListingSize));
    next = (next + 1) % fields.size();
  }
  state.SetBytesProcessed(state.iterations() * 7);
}
BENCHMARK(MixedSizeFields);

}  // namespace

BENCHMARK_MAIN();
