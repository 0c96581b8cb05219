// What the reference programs share: the settings they take from ZEB.CFG
// and the plain file steps they time. Only POSIX calls, and nothing of
// dirhead's own code, so that a reference measures the same work whatever
// the tool becomes.
#ifndef DIRHEAD_BENCH_BENCH_FILES_H_
#define DIRHEAD_BENCH_BENCH_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Ends the program with the failed step, its path and the system error.
[[noreturn]] inline void Fail(const char* program, const char* step,
                              const std::string& path) {
  std::fprintf(stderr, "%s: %s %s: %s\n", program, step, path.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// The lines of `path`, each ended by CR (a LF after it is dropped).
inline std::vector<std::string> Lines(const char* program,
                                      const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    Fail(program, "cannot open", path);
  }
  std::vector<std::string> lines;
  std::string line;
  std::array<char, 65536> block{};
  ssize_t got = 0;
  while ((got = read(descriptor, block.data(), block.size())) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      const char byte = block[static_cast<std::size_t>(i)];
      if (byte == '\r') {
        lines.push_back(line);
        line.clear();
      } else if (byte != '\n') {
        line.push_back(byte);
      }
    }
  }
  if (got < 0) {
    Fail(program, "cannot read", path);
  }
  close(descriptor);
  return lines;
}

// The two settings a reference needs: how many directories, and the
// prefix their listings' paths start with.
struct Settings {
  long directories = 0;
  std::string prefix;

  std::string Listing(long j) const {
    return prefix + "DIR" + std::to_string(j);
  }
};

inline Settings ReadSettings(const char* program) {
  const std::vector<std::string> lines = Lines(program, "ZEB.CFG");
  Settings settings;
  if (lines.empty()) {
    std::fprintf(stderr, "%s: ZEB.CFG is empty\n", program);
    std::exit(1);
  }
  settings.directories = std::atol(lines[0].c_str());
  const auto prefix_line = static_cast<std::size_t>(settings.directories + 1);
  if (settings.directories < 0 || lines.size() <= prefix_line) {
    std::fprintf(stderr, "%s: ZEB.CFG names no listing prefix\n", program);
    std::exit(1);
  }
  settings.prefix = lines[prefix_line];
  return settings;
}

// Reads `path` to its end in 512-byte read() calls, looking at nothing.
inline void ReadThrough(const char* program, const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    Fail(program, "cannot open", path);
  }
  std::array<char, 512> block{};
  ssize_t got = 0;
  while ((got = read(descriptor, block.data(), block.size())) > 0) {
  }
  if (got < 0) {
    Fail(program, "cannot read", path);
  }
  close(descriptor);
}

inline void WriteAll(const char* program, int descriptor,
                     std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail(program, "cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A new file `path` holding `bytes`, left open for the caller.
inline int CreateWith(const char* program, const std::string& path,
                      std::string_view bytes) {
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    Fail(program, "cannot create", path);
  }
  WriteAll(program, descriptor, bytes, path);
  return descriptor;
}

inline void CloseOrFail(const char* program, int descriptor,
                        const std::string& path) {
  if (close(descriptor) != 0) {
    Fail(program, "cannot close", path);
  }
}

inline void RenameOrFail(const char* program, const std::string& from,
                         const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    Fail(program, "cannot rename", from);
  }
}

// The folder that holds `path` ("." when it names none).
inline std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline int OpenFolder(const char* program, const std::string& folder) {
  const int descriptor =
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    Fail(program, "cannot open", folder);
  }
  return descriptor;
}

// Makes the names in `folder` durable: the renames into it stay after a
// crash.
inline void SyncFolder(const char* program, const std::string& folder) {
  const int descriptor = OpenFolder(program, folder);
  if (fsync(descriptor) != 0) {
    Fail(program, "cannot sync", folder);
  }
  close(descriptor);
}

// A header file's fixed content, 791 bytes: seven lines of 111 bytes and
// their CR LF.
inline std::string HeaderBytes() {
  std::string header;
  for (int line = 0; line < 7; ++line) {
    header.append(111, '#');
    header.append("\r\n");
  }
  return header;
}

// The temporary a header is written to before it is renamed into place.
inline std::string TemporaryOf(const std::string& path) {
  return path + ".new";
}

// Header files replaced in groups: each is written to its temporary and
// closed; a group's temporaries are synced together (one syncfs() where
// Linux offers it, else an fsync() of each), then renamed into place, and
// then their folder is synced once.
class HeaderGroups {
 public:
  HeaderGroups(const char* program, std::size_t group_size)
      : program_(program), group_size_(group_size == 0 ? 1 : group_size) {}
  HeaderGroups(const HeaderGroups&) = delete;
  HeaderGroups& operator=(const HeaderGroups&) = delete;

  // Writes `bytes` to the temporary of `path`; the group it completes is
  // put in place.
  void Add(const std::string& path, std::string_view bytes) {
    const std::string temporary = TemporaryOf(path);
    const int descriptor = CreateWith(program_, temporary, bytes);
#ifdef __linux__
    CloseOrFail(program_, descriptor, temporary);
#else
    open_.push_back(descriptor);
#endif
    if (folder_.empty()) {
      folder_ = FolderOf(path);
    }
    paths_.push_back(path);
    if (paths_.size() == group_size_) {
      Flush();
    }
  }

  // Puts the headers added since the last group in place.
  void Flush() {
    if (paths_.empty()) {
      return;
    }
#ifdef __linux__
    const int folder = OpenFolder(program_, folder_);
    if (syncfs(folder) != 0) {
      Fail(program_, "cannot sync the file system of", folder_);
    }
    close(folder);
#else
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (fsync(open_[i]) != 0) {
        Fail(program_, "cannot sync", TemporaryOf(paths_[i]));
      }
      CloseOrFail(program_, open_[i], TemporaryOf(paths_[i]));
    }
    open_.clear();
#endif
    for (const std::string& path : paths_) {
      RenameOrFail(program_, TemporaryOf(path), path);
    }
    SyncFolder(program_, folder_);
    paths_.clear();
  }

 private:
  const char* program_;
  std::size_t group_size_;
  std::string folder_;  // all headers of a run are in the listings' folder
  std::vector<std::string> paths_;
#ifndef __linux__
  std::vector<int> open_;
#endif
};

// The value of option `name` in `argv` ("--group 62"), or `fallback`.
inline long Option(int argc, char** argv, std::string_view name,
                   long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) {
      return std::atol(argv[i + 1]);
    }
  }
  return fallback;
}

}  // namespace bench

#endif  // DIRHEAD_BENCH_BENCH_FILES_H_
