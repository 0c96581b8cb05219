#include "platform/posix/processors.h"

#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <thread>
#include <vector>

#include "platform/posix/descriptor.h"

namespace dirhead::posix {
namespace {

// A whole decimal number, nothing else (blanks around it aside).
std::optional<long long> WholeNumber(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  long long value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// quota / period rounded up, or nothing for no limit (or nonsense).
std::optional<int> QuotaProcessors(std::optional<long long> quota,
                                   std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  const long long processors = (*quota + *period - 1) / *period;
  return static_cast<int>(
      std::min<long long>(processors, std::numeric_limits<int>::max()));
}

// "max 100000" or "150000 100000".
std::optional<int> CpuMaxProcessors(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    return std::nullopt;
  }
  return QuotaProcessors(WholeNumber(text.substr(0, blank)),
                         WholeNumber(text.substr(blank + 1)));
}

// The folder above `path` ("/a/b" -> "/a", "/a" -> "/"); "" above "/".
std::string Parent(const std::string& path) {
  if (path == "/" || path.empty()) {
    return "";
  }
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// `root` joined with a cgroup path.
std::string Under(const std::string& root, const std::string& path) {
  return path == "/" ? root : root + path;
}

// The tightest limit from `path` up to the root of one hierarchy.
std::optional<int> TightestUp(
    std::string path,
    const std::function<std::optional<int>(const std::string&)>& limit_at) {
  std::optional<int> tightest;
  for (; !path.empty(); path = Parent(path)) {
    if (const std::optional<int> limit = limit_at(path)) {
      tightest = tightest ? std::min(*tightest, *limit) : *limit;
    }
  }
  return tightest;
}

// The affinity mask of this process; every processor the library knows of
// where there is none.
int AffinityProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return CPU_COUNT(&set);
  }
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

#ifdef __linux__
// With read(2) alone: a file stream would set up the C++ locales first,
// which nothing else in the run needs.
std::optional<std::string> WholeFile(const std::string& path) {
  const OwnedDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 8192> chunk;
  for (;;) {
    const ssize_t got =
        Retried([&] { return read(file.get(), chunk.data(), chunk.size()); });
    if (got <= 0) {
      return text;  // what could be read: a failure reads as its end
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}
#endif

// The parts of `text` between the `separator`s, as std::getline splits
// it: none for no text, and none after a separator that ends it. Without
// a string stream, which would set up the C++ locales first.
std::vector<std::string> Parts(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int AllowedProcessors(int affinity, std::string_view proc_self_cgroup,
                      const FileText& read) {
  std::optional<int> quota;
  const auto tighten = [&](std::optional<int> limit) {
    if (limit) {
      quota = quota ? std::min(*quota, *limit) : *limit;
    }
  };
  // Lines of "hierarchy:controllers:path"; v2's has no controllers.
  for (const std::string& line : Parts(proc_self_cgroup, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second =
        first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos || line.size() <= second + 1 ||
        line[second + 1] != '/') {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      tighten(TightestUp(path, [&](const std::string& at) {
        const auto text = read(Under("/sys/fs/cgroup", at) + "/cpu.max");
        return text ? CpuMaxProcessors(*text) : std::nullopt;
      }));
      continue;
    }
    const std::vector<std::string> names = Parts(controllers, ',');
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) {
      continue;
    }
    const std::string root = "/sys/fs/cgroup/" + controllers;
    tighten(TightestUp(path, [&](const std::string& at) {
      const auto quota_text = read(Under(root, at) + "/cpu.cfs_quota_us");
      const auto period_text = read(Under(root, at) + "/cpu.cfs_period_us");
      if (!quota_text || !period_text) {
        return std::optional<int>();
      }
      return QuotaProcessors(WholeNumber(*quota_text),
                             WholeNumber(*period_text));
    }));
  }
  const int allowed = quota ? std::min(affinity, *quota) : affinity;
  return std::max(1, allowed);
}

int SystemProcessors() {
  const int affinity = AffinityProcessors();
#ifdef __linux__
  if (const std::optional<std::string> cgroups =
          WholeFile("/proc/self/cgroup")) {
    return AllowedProcessors(affinity, *cgroups, WholeFile);
  }
#endif
  return std::max(1, affinity);
}

}  // namespace dirhead::posix
