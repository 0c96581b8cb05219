// Times whole runs on one corpus, paired in rounds after a warm-up:
// dirhead, the floor program and the same count and sum in mawk. Prints
// the median wall times, the median pair-by-pair ratios, dirhead's peak
// resident memory and, with --callgrind, its instructions per listing byte.
//
//   whole_process --corpus DIR --dirhead BIN --floor BIN [--rounds 5]
//                 [--callgrind]
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Measurement {
  double seconds = 0;
  long peak_kilobytes = 0;
};

// Runs `argv` in `folder` with its output discarded (stderr into `log`,
// when given) and measures it.
Measurement Run(const std::string& folder, std::vector<std::string> argv,
                const std::string& log = "") {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (!log.empty()) {
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
    }
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "whole_process: " << argv[0] << " failed\n";
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> Listings(const std::string& corpus) {
  std::vector<std::string> names;
  DIR* dir = opendir((corpus + "/lists").c_str());
  while (dir != nullptr) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::string name = entry->d_name;
    if (name.starts_with("DIR") && !name.ends_with(".HED")) {
      names.push_back("lists/" + name);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  std::string dirhead;
  std::string floor;
  int rounds = 5;
  bool callgrind = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--callgrind") {
      callgrind = true;
    } else if (i + 1 < argc && option == "--corpus") {
      corpus = argv[++i];
    } else if (i + 1 < argc && option == "--dirhead") {
      dirhead = argv[++i];
    } else if (i + 1 < argc && option == "--floor") {
      floor = argv[++i];
    } else if (i + 1 < argc && option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: whole_process --corpus DIR --dirhead BIN --floor "
                   "BIN [--rounds N] [--callgrind]\n";
      return 2;
    }
  }
  const std::vector<std::string> listings = Listings(corpus);
  long long listing_bytes = 0;
  for (const std::string& listing : listings) {
    struct stat status {};
    stat((corpus + '/').append(listing).c_str(), &status);
    listing_bytes += status.st_size;
  }
  std::vector<std::string> awk = {
      "mawk",
      "BEGIN { RS = \"\\r\\n\" } "
      "FNR == 1 && NR > 1 { print n, s; n = 0; s = 0 } "
      "{ c = substr($0, 1, 1); "
      "  if (c != \"\" && c != \"%\" && c != \" \") "
      "    { n++; s += substr($0, 15, 7) } } "
      "END { print n, s }"};
  awk.insert(awk.end(), listings.begin(), listings.end());

  // Warm-up: the corpus in the page cache, the binaries loaded.
  Run(corpus, {dirhead});
  Run(corpus, {floor});
  Run(corpus, awk);

  std::vector<double> dirhead_times, floor_times, awk_times;
  std::vector<double> floor_ratios, awk_ratios;
  long peak = 0;
  for (int round = 0; round < rounds; ++round) {
    const Measurement a = Run(corpus, {dirhead});
    const Measurement b = Run(corpus, {floor});
    const Measurement c = Run(corpus, awk);
    dirhead_times.push_back(a.seconds);
    floor_times.push_back(b.seconds);
    awk_times.push_back(c.seconds);
    floor_ratios.push_back(a.seconds / b.seconds);
    awk_ratios.push_back(a.seconds / c.seconds);
    peak = std::max(peak, a.peak_kilobytes);
  }
  std::printf("corpus %s: %zu listings, %lld bytes, %d rounds\n",
              corpus.c_str(), listings.size(), listing_bytes, rounds);
  std::printf("  median wall time  dirhead %.3f s  floor %.3f s  mawk %.3f s\n",
              Median(dirhead_times), Median(floor_times), Median(awk_times));
  std::printf("  median ratio      dirhead/floor %.2f  dirhead/mawk %.2f\n",
              Median(floor_ratios), Median(awk_ratios));
  std::printf("  dirhead peak resident memory %ld KiB\n", peak);
  if (callgrind) {
    const std::string log = "/tmp/dirhead-callgrind.log";
    Run(corpus,
        {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         dirhead},
        log);
    FILE* file = std::fopen(log.c_str(), "r");
    char line[512];
    long long instructions = 0;
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
      const char* found = std::strstr(line, "Collected : ");
      if (found != nullptr) {
        instructions = std::atoll(found + std::strlen("Collected : "));
      }
    }
    if (file != nullptr) {
      std::fclose(file);
    }
    std::printf("  dirhead instructions %lld, %.2f per listing byte\n",
                instructions,
                static_cast<double>(instructions) /
                    static_cast<double>(std::max(1LL, listing_bytes)));
  }
  return 0;
}
