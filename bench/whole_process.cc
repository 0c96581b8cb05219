// Times whole runs on one corpus: dirhead paired with each reference
// program in turn, after one warm-up run of each (the corpus in the page
// cache, the binaries loaded). The two runs of a pair alternate in order
// from round to round, so that neither always meets the cache or the disk
// as the other left it. Prints one Markdown table row per reference: the
// median wall times, the median of the pairs' ratios and both programs'
// peak resident memory. With --callgrind it prints instead one row of
// dirhead's instructions, in all and per listing byte.
//
//   whole_process --corpus DIR --dirhead BIN [--label TEXT] [--cores TEXT]
//                 [--reference NAME=COMMAND]... [--rounds 5] [--callgrind]
//
// A COMMAND is a program and its arguments, split at blanks; every program
// runs in the corpus folder with its output discarded.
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
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_files.h"

namespace {

constexpr const char* kProgram = "whole_process";

struct Measurement {
  double seconds = 0;
  long peak_kilobytes = 0;
};

struct Reference {
  std::string name;
  std::vector<std::string> command;
};

// Runs `command` in `folder` with its output discarded (stderr into `log`,
// when given) and measures it; a run that fails ends the benchmark, as its
// time would mean nothing.
Measurement Run(const std::string& folder, std::vector<std::string> command,
                const std::string& log = "") {
  std::vector<char*> pointers;
  pointers.reserve(command.size() + 1);
  for (std::string& argument : command) {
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
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    bench::Fail(kProgram, "cannot run", command[0]);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << kProgram << ": " << command[0] << " failed in " << folder
              << "\n";
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// dirhead reports a failure on its console; a run that stopped early
// would look fast. The last header must be written anew.
void CheckDirheadRun(const std::string& corpus, const std::string& dirhead,
                     const bench::Settings& settings) {
  if (settings.directories == 0) {
    Run(corpus, {dirhead});
    return;
  }
  const std::string last =
      corpus + "/" + settings.Listing(settings.directories) + ".HED";
  unlink(last.c_str());
  Run(corpus, {dirhead});
  struct stat status {};
  if (stat(last.c_str(), &status) != 0) {
    std::cerr << kProgram << ": " << dirhead << " wrote no " << last
              << ": run it in " << corpus << " to see why\n";
    std::exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

std::string Seconds(double seconds) {
  char text[32];
  if (seconds < 0.01) {
    std::snprintf(text, sizeof text, "%.4f s", seconds);
  } else if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

std::string Mebibytes(long kilobytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB",
                static_cast<double>(kilobytes) / 1024);
  return text;
}

std::vector<std::string> Words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

long long ListingBytes(const std::string& corpus,
                       const bench::Settings& settings) {
  long long bytes = 0;
  for (long j = 1; j <= settings.directories; ++j) {
    struct stat status {};
    if (stat((corpus + "/" + settings.Listing(j)).c_str(), &status) == 0) {
      bytes += status.st_size;
    }
  }
  return bytes;
}

void PrintInstructions(const std::string& corpus, const std::string& dirhead,
                       const std::string& label,
                       const bench::Settings& settings) {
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
  const long long bytes = ListingBytes(corpus, settings);
  std::printf("| %s | %lld | %lld | %.2f |\n", label.c_str(), bytes,
              instructions,
              static_cast<double>(instructions) /
                  static_cast<double>(std::max(1LL, bytes)));
}

int Usage() {
  std::cerr << "usage: whole_process --corpus DIR --dirhead BIN [--label "
               "TEXT] [--cores TEXT] [--reference NAME=COMMAND]... "
               "[--rounds N] [--callgrind]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  std::string dirhead;
  std::string label;
  std::string cores = "all";
  std::vector<Reference> references;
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
    } else if (i + 1 < argc && option == "--label") {
      label = argv[++i];
    } else if (i + 1 < argc && option == "--cores") {
      cores = argv[++i];
    } else if (i + 1 < argc && option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && option == "--reference") {
      const std::string text = argv[++i];
      const std::size_t equals = text.find('=');
      if (equals == std::string::npos ||
          Words(text.substr(equals + 1)).empty()) {
        return Usage();
      }
      references.push_back(
          {text.substr(0, equals), Words(text.substr(equals + 1))});
    } else {
      return Usage();
    }
  }
  if (corpus.empty() || dirhead.empty()) {
    return Usage();
  }
  if (label.empty()) {
    label = corpus;
  }
  // The programs run in the corpus folder: their paths must hold there.
  if (char* resolved = realpath(dirhead.c_str(), nullptr);
      resolved != nullptr) {
    dirhead = resolved;
    std::free(resolved);
  }
  for (Reference& reference : references) {
    if (char* resolved = realpath(reference.command[0].c_str(), nullptr);
        resolved != nullptr) {
      reference.command[0] = resolved;
      std::free(resolved);
    }
  }
  if (chdir(corpus.c_str()) != 0) {
    bench::Fail(kProgram, "cannot enter", corpus);
  }
  const bench::Settings settings = bench::ReadSettings(kProgram);
  if (callgrind) {
    PrintInstructions(".", dirhead, label, settings);
    return 0;
  }

  CheckDirheadRun(".", dirhead, settings);
  for (const Reference& reference : references) {
    Run(".", reference.command);
  }
  for (const Reference& reference : references) {
    std::vector<double> dirhead_times, reference_times, ratios;
    long dirhead_peak = 0;
    long reference_peak = 0;
    for (int round = 0; round < rounds; ++round) {
      Measurement a;
      Measurement b;
      if (round % 2 == 0) {
        a = Run(".", {dirhead});
        b = Run(".", reference.command);
      } else {
        b = Run(".", reference.command);
        a = Run(".", {dirhead});
      }
      dirhead_times.push_back(a.seconds);
      reference_times.push_back(b.seconds);
      ratios.push_back(a.seconds / b.seconds);
      dirhead_peak = std::max(dirhead_peak, a.peak_kilobytes);
      reference_peak = std::max(reference_peak, b.peak_kilobytes);
    }
    std::printf("| %s | %s | %s | %s | %s | %.2f | %s | %s |\n", label.c_str(),
                cores.c_str(), reference.name.c_str(),
                Seconds(Median(dirhead_times)).c_str(),
                Seconds(Median(reference_times)).c_str(), Median(ratios),
                Mebibytes(dirhead_peak).c_str(),
                Mebibytes(reference_peak).c_str());
    std::fflush(stdout);
  }
  return 0;
}
