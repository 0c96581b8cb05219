// Writes a benchmark setup: ZEB.CFG and N listing files in the shape
// operators have (12-character name, size right-aligned in columns 15 to
// 21, date, description; about 85% file lines, 12% continuation lines that
// begin with blanks, 3% "%" lines; CR LF). The same seed gives the same
// bytes on every machine.
//
//   make_corpus --directories 100 --lines 500 [--seed 1] [--out DIR]
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The state only steps by a fixed amount, wrapping at 64 bits. The mixing below works on the
    // copy, so it never feeds back into the sequence.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
  }
  // A number from 0 to `bound` - 1.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }

 private:
  std::uint64_t state_;
};

// Draws index this table by its size, so adding, removing or reordering words changes the bytes a
// given seed produces.
constexpr std::array<std::string_view, 16> kWords = {
    "archive", "utility", "shareware",  "game", "update", "with",
    "source",  "for",     "DOS",        "VGA",  "fast",   "small",
    "version", "new",     "registered", "docs"};
constexpr std::array<std::string_view, 6> kExtensions = {
    ".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT", ".GIF"};

// `length` is the size the whole string must reach, not the amount to add. With 33 characters and
// a target of 50, "archive ", "update " and "game " give 41, 48 and 53; dropping the last blank
// leaves 52. The string must start shorter than `length`, or the final pop_back() removes a
// character of the caller's.
void AppendWords(Random& random, std::string* line, std::size_t length) {
  while (line->size() < length) {
    line->append(kWords[random.Below(kWords.size())]);
    line->push_back(' ');
  }
  line->pop_back();
}

std::string FileLine(Random& random) {
  std::string name;
  // Three to eight letters plus a four-character extension make at most 12, so the resize below
  // only pads and never cuts a name.
  const std::size_t stem = 3 + random.Below(6);
  for (std::size_t i = 0; i < stem; ++i) {
    name.push_back(static_cast<char>('A' + random.Below(26)));
  }
  name.append(kExtensions[random.Below(kExtensions.size())]);
  name.resize(14, ' ');  // 12 characters and two blanks
  // One draw after the other: the order of arguments is not fixed.
  const unsigned long long size = random.Below(2'000'000) + 1;
  const unsigned long long month = random.Below(12) + 1;
  // Stopping at 28 keeps the date valid in every month.
  const unsigned long long day = random.Below(28) + 1;
  const unsigned long long year = random.Below(10) + 90;
  std::array<char, 64> fields{};
  // The largest size, 2,000,000, has seven digits and just fills its field. These 19 characters
  // after the 14 of the name put the description in column 34.
  std::snprintf(fields.data(), fields.size(), "%7llu  %02llu-%02llu-%02llu  ",
                size, month, day, year);
  std::string line = name + fields.data();
  AppendWords(random, &line, 50 + random.Below(30));
  return line;
}

std::string ContinuationLine(Random& random) {
  // 33 blanks set the bar under the first character of a file line's description.
  std::string line(33, ' ');
  line.append("| ");
  AppendWords(random, &line, 50 + random.Below(30));
  return line;
}

int Usage() {
  std::cerr << "usage: make_corpus --directories N --lines L [--seed S] "
               "[--out DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long directories = -1;
  long lines = -1;
  std::uint64_t seed = 1;
  std::string out = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--directories") {
      directories = std::atol(argv[i + 1]);
    } else if (option == "--lines") {
      lines = std::atol(argv[i + 1]);
    } else if (option == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (option == "--out") {
      out = argv[i + 1];
    } else {
      return Usage();
    }
  }
  // An even argc means an option without its value, which the loop above skips. The starting
  // values of -1 make both counts mandatory.
  if (directories < 0 || directories > 32767 || lines < 0 || argc % 2 == 0) {
    return Usage();
  }
  mkdir(out.c_str(), 0755);
  mkdir((out + "/lists").c_str(), 0755);

  // One generator runs through all listings in order, so raising only the number of directories
  // leaves the earlier listings unchanged.
  Random random(seed);
  std::string configuration = std::to_string(directories) + "\r\n";
  for (long j = 1; j <= directories; ++j) {
    configuration += "File area " + std::to_string(j) + "\r\n";
  }
  // The prefix must directly follow the area names, because bench::ReadSettings takes it from
  // index directories + 1: with two areas, index 3.
  configuration +=
      "lists/\r\n   The File Library\r\n - benchmark corpus\r\n"
      "Blue\r\n";
  std::ofstream(out + "/ZEB.CFG", std::ios::binary) << configuration;

  std::string listing;
  for (long j = 1; j <= directories; ++j) {
    listing.clear();
    for (long i = 0; i < lines; ++i) {
      const std::uint64_t kind = random.Below(100);
      if (kind < 85) {
        listing += FileLine(random);
      } else if (kind < 97) {
        listing += ContinuationLine(random);
      } else {
        listing += "% ";
        // The target counts from the whole listing so far, since the words go straight onto it.
        AppendWords(random, &listing, listing.size() + 30);
      }
      listing += "\r\n";
    }
    std::ofstream file(out + "/lists/DIR" + std::to_string(j),
                       std::ios::binary);
    file.write(listing.data(), static_cast<std::streamsize>(listing.size()));
    // A failed open also leaves the stream in a failed state, so this test catches a missing
    // folder too.
    if (!file) {
      std::cerr << "make_corpus: cannot write " << out << "\n";
      return 1;
    }
  }
  return 0;
}
