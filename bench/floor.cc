// The floor for a whole run: only what no conforming run can avoid. It
// reads every listing named by ZEB.CFG in 512-byte read() calls and looks
// at nothing, and per directory replaces "COUNT" and a 791-byte header file
// through the same replace-and-sync steps as dirhead, with fixed content.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_platform.h"

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  for (char byte : bytes.str()) {
    if (byte == '\r') {
      lines.push_back(line);
      line.clear();
    } else if (byte != '\n') {
      line.push_back(byte);
    }
  }
  return lines;
}

void Replace(dirhead::PosixFileSystem& files, const std::string& path,
             dirhead::Durability durability, const std::string& content) {
  std::unique_ptr<dirhead::Replacement> file;
  if (!files.Replace(path, durability, &file).ok() ||
      !file->Append(content).ok() || !file->Commit().ok()) {
    std::cerr << "floor: cannot replace " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main() {
  const std::vector<std::string> configuration = Lines("ZEB.CFG");
  if (configuration.empty()) {
    std::cerr << "floor: no ZEB.CFG\n";
    return 1;
  }
  const long directories = std::atol(configuration[0].c_str());
  const std::string prefix =
      static_cast<long>(configuration.size()) > directories + 1
          ? configuration[static_cast<std::size_t>(directories + 1)]
          : "";
  dirhead::PosixFileSystem files;
  const std::string count = "   0\r\n     0\r\n";
  const std::string header(791, ' ');
  std::array<char, 512> block{};
  for (long j = 1; j <= directories; ++j) {
    const std::string listing = prefix + "DIR" + std::to_string(j);
    const int descriptor = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      std::cerr << "floor: cannot open " << listing << "\n";
      return 1;
    }
    while (read(descriptor, block.data(), block.size()) > 0) {
    }
    close(descriptor);
    Replace(files, "COUNT", dirhead::Durability::kScratch, count);
    Replace(files, listing + ".HED", dirhead::Durability::kDurable, header);
  }
  return 0;
}
