// The count and the sum in mawk: for every listing named by ZEB.CFG, the
// number of its file lines (not empty, not beginning with "%" or a blank)
// and the total of their size fields (columns 15 to 21), printed one
// listing a line. It writes no files. By default one mawk process reads
// all listings, the cheapest way a script can do it; with --per-area, one
// mawk process runs for each listing in turn, as a shell loop would.
//
//   mawk_count [--per-area]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_files.h"

namespace {

constexpr const char* kProgram = "mawk_count";

// CR LF ends a record; a listing's first record prints the totals of the
// listing before it.
constexpr const char* kScript =
    "BEGIN { RS = \"\\r\\n\" } "
    "FNR == 1 && NR > 1 { print n, s; n = 0; s = 0 } "
    "{ c = substr($0, 1, 1); "
    "  if (c != \"\" && c != \"%\" && c != \" \") "
    "    { n++; s += substr($0, 15, 7) } } "
    "END { print n, s }";

std::vector<char*> Pointers(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int main(int argc, char** argv) {
  const bool per_area = argc > 1 && std::string_view(argv[1]) == "--per-area";
  const bench::Settings settings = bench::ReadSettings(kProgram);
  if (!per_area) {
    std::vector<std::string> arguments = {"mawk", kScript};
    for (long j = 1; j <= settings.directories; ++j) {
      arguments.push_back(settings.Listing(j));
    }
    // exec, not fork: the process timed is mawk itself.
    std::vector<char*> pointers = Pointers(arguments);
    execvp(pointers[0], pointers.data());
    bench::Fail(kProgram, "cannot run", "mawk");
  }
  for (long j = 1; j <= settings.directories; ++j) {
    std::vector<std::string> arguments = {"mawk", kScript, settings.Listing(j)};
    std::vector<char*> pointers = Pointers(arguments);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: mawk failed on %s\n", kProgram,
                   settings.Listing(j).c_str());
      return 1;
    }
  }
  return 0;
}
