// Power cuts under the built binary, on a real ext4 file system: a loop
// device over an image file, the file system shut down at a random moment
// of a run without writing its journal's open transactions (what a power
// loss leaves of a disk), mounted again so that the journal replays, and
// what the run left checked against what it promises: every header old or
// new and whole, the inputs untouched, every header new once a run has
// exited 0, and a next run that succeeds and leaves no temporary.
//
// Half the cuts come at a uniformly random moment of the run; the other
// half are aimed at its end, a few milliseconds after its last progress
// line shows: there the last header is renamed and the folders synced, the
// moment a run that ends well must not have passed before its headers are
// on the disk, and one that uniform moments seldom meet.
//
// Needs root, loop devices, mkfs.ext4 and ext4's shutdown call; skipped,
// saying why, without them. DIRHEAD_POWER_CUTS sets the number of cuts of
// each area (8 unless told); DIRHEAD_POWER_SEED repeats the moments of a
// run that printed it, as shares of the uncut run's time.
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/types.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// ext4's own shutdown call, as the file systems' test suites make it; the
// kernel headers of older systems lack it. Without the log flush, what the
// journal has not committed is lost, as it is in a power loss.
constexpr unsigned long kShutdownRequest = _IOR('X', 125, __u32);
constexpr __u32 kWithoutLogFlush = 0x2;

const char kSkipped[] = "power-loss tests skipped: ";
const char kOldDate[] = "01-01-1996";
const char kOldCount[] = "   0\r\n     0\r\n";
constexpr int kDefaultCuts = 8;  // of each area, in ctest
constexpr int kTimingRuns = 3;
// A run cut off may hang on the dead file system; long before this it has
// always ended.
constexpr auto kRunTimeout = std::chrono::seconds(60);

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  void Reset() {
    if (descriptor_ >= 0) {
      close(std::exchange(descriptor_, -1));
    }
  }

 private:
  int descriptor_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  const Descriptor file(
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    Fail("open " + path);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count =
        write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count <= 0) {
      Fail("write " + path);
    }
    written += static_cast<std::size_t>(count);
  }
}

// The file's bytes, or nothing when there is no file.
std::optional<std::string> ReadFile(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    Fail("open " + path);
  }
  std::string bytes;
  char buffer[8192];
  ssize_t count = 0;
  while ((count = read(file.get(), buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  if (count < 0) {
    Fail("read " + path);
  }
  return bytes;
}

// The files' bytes, as ReadFile gives them, read on a few threads: just
// after a mount each read waits for the device, and there are thousands.
std::vector<std::optional<std::string>> ReadFiles(
    const std::string& folder, const std::vector<std::string>& names) {
  constexpr std::size_t kThreads = 8;
  std::vector<std::optional<std::string>> contents(names.size());
  std::vector<std::future<void>> readers;
  for (std::size_t first = 0; first < kThreads; ++first) {
    readers.push_back(std::async(std::launch::async, [&, first] {
      for (std::size_t index = first; index < names.size(); index += kThreads) {
        contents[index] = ReadFile(folder + names[index]);
      }
    }));
  }
  for (std::future<void>& reader : readers) {
    reader.get();
  }
  return contents;
}

// Copies an image's data and leaves its holes, into a new file.
void CopyImage(const std::string& from, const std::string& to) {
  const Descriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) {
    Fail("open " + from);
  }
  // A new file, never the old one that a loop device may still hold.
  if (unlink(to.c_str()) != 0 && errno != ENOENT) {
    Fail("unlink " + to);
  }
  const Descriptor target(
      open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  struct stat status {};
  if (target.get() < 0 || fstat(source.get(), &status) != 0 ||
      ftruncate(target.get(), status.st_size) != 0) {
    Fail("copy to " + to);
  }
  std::vector<char> buffer(1 << 20);
  off_t data = 0;
  while ((data = lseek(source.get(), data, SEEK_DATA)) >= 0) {
    const off_t hole = lseek(source.get(), data, SEEK_HOLE);
    while (data < hole) {
      const auto want = static_cast<std::size_t>(
          std::min<off_t>(hole - data, static_cast<off_t>(buffer.size())));
      const ssize_t got = pread(source.get(), buffer.data(), want, data);
      if (got <= 0 || pwrite(target.get(), buffer.data(),
                             static_cast<std::size_t>(got), data) != got) {
        Fail("copy to " + to);
      }
      data += got;
    }
  }
  if (errno != ENXIO) {
    Fail("SEEK_DATA " + from);
  }
}

// A folder for the images: in memory where there is room, so that the
// cuts wear no disk, and removed at destruction.
class ImageFolder {
 public:
  ImageFolder() {
    struct statvfs memory {};
    const bool room = statvfs("/dev/shm", &memory) == 0 &&
                      static_cast<double>(memory.f_bavail) *
                              static_cast<double>(memory.f_frsize) >
                          1e9;
    std::string pattern = std::string(room ? "/dev/shm/" : "") +
                          (room ? "" : ::testing::TempDir()) +
                          "dirhead-power-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Fail("mkdtemp " + pattern);
    }
    path_ = pattern + "/";
  }
  ~ImageFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) {
      std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(),
                   error.message().c_str());
    }
  }
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  std::string Path(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A loop device over an image file, detached at destruction (and by the
// kernel once nothing holds it, should this process die first).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    const Descriptor backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
    const Descriptor control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (backing.get() < 0 || control.get() < 0) {
      Fail("open " + image + " and /dev/loop-control");
    }
    // Another program may take the free device between the two calls.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
      if (number < 0) {
        Fail("LOOP_CTL_GET_FREE");
      }
      std::string path = "/dev/loop" + std::to_string(number);
      Descriptor device(open(path.c_str(), O_RDWR | O_CLOEXEC));
      if (device.get() < 0) {
        Fail("open " + path);
      }
      loop_config config{};
      config.fd = static_cast<__u32>(backing.get());
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
        device_ = std::move(device);
        path_ = std::move(path);
        return;
      }
      if (errno != EBUSY) {
        Fail("LOOP_CONFIGURE " + path);
      }
    }
    Fail("no free loop device");
  }
  ~LoopDevice() { (void)ioctl(device_.get(), LOOP_CLR_FD); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }

 private:
  Descriptor device_;
  std::string path_;
};

// ext4 on `device` at `point`, unmounted at destruction.
class Mount {
 public:
  Mount(const std::string& device, std::string point)
      : point_(std::move(point)) {
    if (mount(device.c_str(), point_.c_str(), "ext4", 0, nullptr) != 0) {
      Fail("mount " + device);
    }
  }
  ~Mount() { (void)Unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // False when it stayed busy and was only detached.
  bool Unmount() noexcept {
    if (!mounted_) {
      return true;
    }
    mounted_ = false;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (umount2(point_.c_str(), 0) == 0) {
        return true;
      }
      if (errno != EBUSY) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)umount2(point_.c_str(), MNT_DETACH);
    return false;
  }

 private:
  std::string point_;
  bool mounted_ = true;
};

// An image attached and mounted; mounted again after a cut, which replays
// its journal.
class Disk {
 public:
  Disk(const std::string& image, std::string point)
      : point_(std::move(point)), loop_(image) {
    mount_.emplace(loop_.path(), point_);
  }

  // False when the file system stayed busy.
  bool MountAgain() {
    const bool unmounted = mount_->Unmount();
    mount_.reset();
    mount_.emplace(loop_.path(), point_);
    return unmounted;
  }

 private:
  std::string point_;
  LoopDevice loop_;
  std::optional<Mount> mount_;
};

// A pipe whose reading end the test keeps, its writing end handed to a
// run as its standard output.
class OutputPipe {
 public:
  OutputPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      Fail("pipe2");
    }
    read_end_ = Descriptor(ends[0]);
    write_end_ = Descriptor(ends[1]);
  }

  int write_end() const { return write_end_.get(); }
  // Once the run has its copy: only the run holds the writing end, so
  // that its end is the pipe's.
  void CloseWriteEnd() { write_end_.Reset(); }

  // Reads until `line` has shown or the pipe has ended, waiting at most
  // until `deadline`: true when the line showed.
  bool WaitFor(const std::string& line, Clock::time_point deadline) {
    for (;;) {
      if (seen_.find(line) != std::string::npos) {
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      pollfd ready{read_end_.get(), POLLIN, 0};
      if (left.count() <= 0 ||
          poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) {
        return false;
      }
      char buffer[4096];
      const ssize_t count = read(read_end_.get(), buffer, sizeof buffer);
      if (count <= 0) {
        return false;
      }
      // Only the end matters: what came before the last line end goes.
      seen_.append(buffer, static_cast<std::size_t>(count));
      if (seen_.size() > 2 * line.size() + sizeof buffer) {
        seen_.erase(0, seen_.size() - 2 * line.size());
      }
    }
  }

 private:
  Descriptor read_end_;
  Descriptor write_end_;
  std::string seen_;
};

// A dirhead started in the background, killed and reaped at destruction
// if it is still there. Its standard output is `output_file`, or the null
// device for -1.
class Background {
 public:
  Background(const std::string& folder,
             const std::vector<std::string>& arguments, int error_file,
             int output_file = -1) {
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> words = {DIRHEAD_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(output_file >= 0 ? output_file : null, STDOUT_FILENO);
      dup2(error_file, STDERR_FILENO);
      setsid();
      if (chdir(folder.c_str()) != 0) {
        _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (child_ < 0) {
      Fail("fork");
    }
  }
  ~Background() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      (void)Wait(std::chrono::hours(1));
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // True when it has ended (its status is then known), without waiting.
  bool Ended() { return Wait(Clock::duration::zero()); }

  // Waits up to `timeout` for it to end; true when it did.
  bool Wait(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(child_, &status, WNOHANG);
      if (done == child_) {
        child_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
      }
      if (done < 0 || Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int exit_status() const { return exit_status_; }  // -1 after a signal

  // How it ended, for the messages.
  std::string Ending() const {
    return signal_ != 0 ? "ended by signal " + std::to_string(signal_)
                        : "exit status " + std::to_string(exit_status_);
  }

 private:
  pid_t child_ = -1;
  int exit_status_ = -1;
  int signal_ = 0;
};

// "12.3 ms", for the messages.
std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  return text;
}

// Today as headers show it, month-day-year.
std::string HeaderDate() {
  const std::tm now = LocalNow();
  char date[48];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", now.tm_mon + 1,
                now.tm_mday, now.tm_year + 1900);
  return date;
}

// The reason the cuts cannot be made here, or nothing. Also puts the test
// in a mount namespace of its own, where one is to be had, so that its
// mounts are seen by nobody else and go when it ends.
const std::string& WhyNoPowerCuts() {
  static const std::string kReason = [] {
    if (!IsRoot()) {
      return std::string("needs root to attach loop devices and mount");
    }
    if (access("/dev/loop-control", F_OK) != 0) {
      return std::string("no loop devices here (no /dev/loop-control)");
    }
    if (unshare(CLONE_NEWNS) == 0) {
      (void)mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    try {
      const ImageFolder folder;
      const std::string image = folder.Path("probe.img");
      WriteFile(image, "");
      if (truncate(image.c_str(), 32 << 20) != 0 ||
          std::system(
              ("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()) !=
              0) {
        return std::string("mkfs.ext4 failed or is missing (e2fsprogs)");
      }
      mkdir(folder.Path("mnt").c_str(), 0755);
      const Disk disk(image, folder.Path("mnt"));
      const Descriptor root(
          open(folder.Path("mnt").c_str(), O_RDONLY | O_DIRECTORY));
      __u32 flags = kWithoutLogFlush;
      if (ioctl(root.get(), kShutdownRequest, &flags) != 0) {
        Fail("EXT4_IOC_SHUTDOWN");
      }
    } catch (const std::exception& error) {
      return std::string("no loop device with ext4 and its shutdown call: ") +
             error.what();
    }
    return std::string();
  }();
  return kReason;
}

int NumberFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// An area of `directories` under "lists/": ZEB.CFG, a listing of CR LF
// lines for each directory, an old header for most of them.
struct Layout {
  explicit Layout(int directories) {
    std::string configuration = std::to_string(directories) + "\r\n";
    for (int j = 1; j <= directories; ++j) {
      configuration += "Area " + std::to_string(j) + " of the library\r\n";
    }
    inputs["ZEB.CFG"] = configuration +
                        "lists/\r\nThe File Library\r\nUpdated every night"
                        "\r\nBlue\r\n";
    for (int j = 1; j <= directories; ++j) {
      const std::string name = "lists/DIR" + std::to_string(j);
      std::string listing = "% FILES OF AREA " + std::to_string(j) + "\r\n";
      for (int i = 0; i <= j % 7; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "FILE%04d.ZIP  %7d  01-01-96  File %d of area %d\r\n", i,
                      1000 + 37 * i * j, i, j);
        listing += line;
      }
      listing += "                                 | continued\r\n";
      inputs[name] = listing;
      headers.push_back(name + ".HED");
    }
  }

  // The header of directory j before the run: the new one with an old
  // date, or none for every tenth (the run creates those).
  void MakeOldHeaders(const std::map<std::string, std::string>& reference) {
    const std::string today = HeaderDate();
    for (std::size_t index = 0; index < headers.size(); ++index) {
      if ((index + 1) % 10 == 0) {
        continue;
      }
      std::string old = reference.at(headers[index]);
      const std::size_t date = old.find(today);
      ASSERT_NE(date, std::string::npos) << headers[index];
      old.replace(date, today.size(), kOldDate);
      old_headers[headers[index]] = old;
    }
  }

  // Writes everything below `area` (which ends with "/").
  void Put(const std::string& area) const {
    std::filesystem::create_directories(area + "lists");
    for (const auto& [name, bytes] : inputs) {
      WriteFile(area + name, bytes);
    }
    for (const auto& [name, bytes] : old_headers) {
      WriteFile(area + name, bytes);
    }
    WriteFile(area + "COUNT", kOldCount);
  }

  std::map<std::string, std::string> inputs;  // never written by a run
  std::vector<std::string> headers;
  std::map<std::string, std::string> old_headers;
};

// What an uncut run writes, made in an ordinary folder on the same day.
struct Reference {
  std::string date;
  std::map<std::string, std::string> headers;
  std::string count;
};

// Names of temporaries anywhere below `area`.
std::vector<std::string> Temporaries(const std::string& area) {
  std::vector<std::string> found;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(area)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 1 && name[0] == '.' &&
        name.find(".dirhead-") != std::string::npos) {
      found.push_back(entry.path().string().substr(area.size()));
    }
  }
  return found;
}

std::string FirstFew(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t index = 0; index < names.size() && index < 3; ++index) {
    text += (index == 0 ? "" : ", ") + names[index];
  }
  return text + (names.size() > 3 ? ", ..." : "");
}

// What the cuts found, summed.
struct Figures {
  int cuts = 0;
  int aimed = 0;             // at the run's end, not at a uniform moment
  int ended_before_cut = 0;  // the cut came after the run had ended
  int exited_zero = 0;
  long headers_checked = 0;
  long torn_headers = 0;  // neither old nor new, or an old one gone
  long old_after_exit_zero = 0;
  int runs_old_after_exit_zero = 0;
  int inputs_changed = 0;
  int hung = 0;               // killed after the timeout
  int left_temporaries = 0;   // cut runs that left some (allowed)
  long leftovers = 0;         // temporaries a next run left
  int next_run_failures = 0;  // failed, or left a header or COUNT wrong

  void Add(const Figures& other) {
    cuts += other.cuts;
    aimed += other.aimed;
    ended_before_cut += other.ended_before_cut;
    exited_zero += other.exited_zero;
    headers_checked += other.headers_checked;
    torn_headers += other.torn_headers;
    old_after_exit_zero += other.old_after_exit_zero;
    runs_old_after_exit_zero += other.runs_old_after_exit_zero;
    inputs_changed += other.inputs_changed;
    hung += other.hung;
    left_temporaries += other.left_temporaries;
    leftovers += other.leftovers;
    next_run_failures += other.next_run_failures;
  }

  void Print(const std::string& title) const {
    std::printf(
        "[ figures  ] %s: cuts %d (aimed at the end %d, after the run had "
        "ended %d), runs that exited 0: %d, headers checked %ld, torn %ld, "
        "old after exit 0: %ld (runs %d), inputs changed %d, hung %d, runs "
        "that left temporaries %d, temporaries left after the next run %ld, "
        "next runs failed %d\n",
        title.c_str(), cuts, aimed, ended_before_cut, exited_zero,
        headers_checked, torn_headers, old_after_exit_zero,
        runs_old_after_exit_zero, inputs_changed, hung, left_temporaries,
        leftovers, next_run_failures);
    std::fflush(stdout);
  }
};

struct AreaCase {
  int directories;
  bool keep_going;
};

void PrintTo(const AreaCase& area, std::ostream* out) {
  *out << area.directories << (area.keep_going ? " with -k" : "");
}

// The seed of every area's moments: DIRHEAD_POWER_SEED, or a new one.
unsigned BaseSeed() {
  static const unsigned kSeed = static_cast<unsigned>(NumberFromEnvironment(
      "DIRHEAD_POWER_SEED",
      static_cast<int>(std::random_device()() & 0x7fffffff)));
  return kSeed;
}

class PowerLossTest : public ::testing::TestWithParam<AreaCase> {
 protected:
  void SetUp() override {
    if (const std::string& reason = WhyNoPowerCuts(); !reason.empty()) {
      GTEST_SKIP() << kSkipped << reason;
    }
    if (GetParam().keep_going) {
      arguments_.emplace_back("-k");
    }
    mkdir(images_.Path("mnt").c_str(), 0755);
    area_ = images_.Path("mnt/area/");
    error_path_ = images_.Path("stderr");
  }

  void TearDown() override {
    if (figures_.cuts > 0) {
      figures_.Print(Title() + ", an uncut run " +
                     Milliseconds(uncut_seconds_) + " (" +
                     Milliseconds(tail_seconds_) + " after its last line)" +
                     ", seed " + std::to_string(BaseSeed()));
      Totals().Add(figures_);
    }
  }

  static void TearDownTestSuite() {
    if (Totals().cuts > 0) {
      Totals().Print("all areas");
    }
  }

  static Figures& Totals() {
    static Figures totals;
    return totals;
  }

  std::string Title() const {
    return std::to_string(GetParam().directories) +
           (GetParam().directories == 1 ? " directory" : " directories") +
           (GetParam().keep_going ? ", -k" : "");
  }

  // A run of the area in an ordinary folder, today.
  void MakeReference() {
    const ScratchFolder folder;
    reference_.date = HeaderDate();
    layout_.Put(folder.path());
    const RunResult result = RunDirhead(folder.path(), arguments_);
    ASSERT_EQ(result.exit_status, 0) << result.error_output;
    for (const std::string& header : layout_.headers) {
      reference_.headers[header] = folder.Get(header);
      ASSERT_EQ(reference_.headers[header].size(), 791U) << header;
    }
    reference_.count = folder.Get("COUNT");
  }

  // The area laid out on a fresh file system, unmounted: each cut starts
  // from a copy.
  void MakeImage() {
    const std::string image = images_.Path("area.img");
    WriteFile(image, "");
    const off_t size = (32 << 20) + 16384 * GetParam().directories;
    ASSERT_EQ(truncate(image.c_str(), size), 0);
    // The inode tables and the journal written now: otherwise the kernel
    // writes them in the background, during the runs.
    ASSERT_EQ(std::system(("mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,"
                           "lazy_journal_init=0 '" +
                           image + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const Disk disk(image, images_.Path("mnt"));
    layout_.Put(area_);
  }

  // The area's headers that do not hold their `expected` bytes.
  std::vector<std::string> Differing(
      const std::map<std::string, std::string>& expected) const {
    const std::vector<std::optional<std::string>> found =
        ReadFiles(area_, layout_.headers);
    std::vector<std::string> differing;
    for (std::size_t index = 0; index < found.size(); ++index) {
      if (found[index] != expected.at(layout_.headers[index])) {
        differing.push_back(layout_.headers[index]);
      }
    }
    return differing;
  }

  std::string RunErrorOutput() const {
    return ReadFile(error_path_).value_or("");
  }

  // The run's last progress line, which the aimed cuts wait for.
  std::string LastProgressLine() const {
    return "Creating & Updating  " + layout_.headers.back() + "\r\n";
  }

  // Starts an uncut run on a fresh copy of the image: its time, and in
  // `*tail` the time from its last progress line to its end, checked
  // against the reference.
  double TimeUncutRun(double* tail) {
    CopyImage(images_.Path("area.img"), images_.Path("work.img"));
    const Disk disk(images_.Path("work.img"), images_.Path("mnt"));
    const Descriptor error_file(
        open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    OutputPipe output;
    const auto start = Clock::now();
    Background run(area_, arguments_, error_file.get(), output.write_end());
    output.CloseWriteEnd();
    EXPECT_TRUE(output.WaitFor(LastProgressLine(), start + kRunTimeout));
    const auto last_line = Clock::now();
    EXPECT_TRUE(run.Wait(kRunTimeout));
    const auto end = Clock::now();
    *tail = Seconds(end - last_line).count();
    EXPECT_EQ(run.exit_status(), 0) << RunErrorOutput();
    if (HeaderDate() == reference_.date) {
      EXPECT_EQ(FirstFew(Differing(reference_.headers)), "");
    }
    return Seconds(end - start).count();
  }

  // Cuts the power `delay` after a run's start, or when `aimed` `delay`
  // after its last progress line showed, brings it back and checks; false
  // when the day changed meanwhile, so that nothing is counted.
  bool CutOnce(Clock::duration delay, bool aimed) {
    Figures cut;
    cut.cuts = 1;
    cut.aimed = aimed ? 1 : 0;
    std::vector<std::string> findings;
    std::string moment = "cut at " + Milliseconds(Seconds(delay).count()) +
                         (aimed ? " after the last progress line" : "") +
                         " of a " + Milliseconds(uncut_seconds_) + " run";
    CopyImage(images_.Path("area.img"), images_.Path("work.img"));
    Disk disk(images_.Path("work.img"), images_.Path("mnt"));
    {
      Descriptor root(
          open(images_.Path("mnt").c_str(), O_RDONLY | O_DIRECTORY));
      const Descriptor error_file(
          open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      if (root.get() < 0 || error_file.get() < 0) {
        Fail("open the mount point and the run's error file");
      }
      std::optional<OutputPipe> output;
      if (aimed) {
        output.emplace();
      }
      const auto start = Clock::now();
      Background run(area_, arguments_, error_file.get(),
                     aimed ? output->write_end() : -1);
      if (aimed) {
        output->CloseWriteEnd();
        if (!output->WaitFor(LastProgressLine(), start + kRunTimeout)) {
          moment += " (the line never showed)";
        }
        std::this_thread::sleep_for(delay);
      } else {
        std::this_thread::sleep_until(start + delay);
      }
      cut.ended_before_cut = run.Ended() ? 1 : 0;
      __u32 flags = kWithoutLogFlush;
      if (ioctl(root.get(), kShutdownRequest, &flags) != 0) {
        Fail("EXT4_IOC_SHUTDOWN");
      }
      root.Reset();
      if (cut.ended_before_cut == 0 && !run.Wait(kRunTimeout)) {
        cut.hung = 1;
        findings.push_back("the run did not end within " +
                           std::to_string(kRunTimeout.count()) +
                           " s of the cut; killed");
      }
      cut.exited_zero = run.exit_status() == 0 ? 1 : 0;
      const std::string how =
          moment + ", " + run.Ending() +
          (cut.ended_before_cut == 1 ? " (the run had ended before the cut)"
                                     : " (the run ended after the cut)");
      findings.insert(findings.begin(), how);
    }
    if (!disk.MountAgain()) {
      findings.emplace_back("the file system stayed busy after the run");
    }

    // What the power loss left.
    std::vector<std::string> names = layout_.headers;
    for (const auto& [name, bytes] : layout_.inputs) {
      names.push_back(name);
    }
    const std::vector<std::optional<std::string>> found =
        ReadFiles(area_, names);
    for (std::size_t index = layout_.headers.size(); index < names.size();
         ++index) {
      if (found[index] != layout_.inputs.at(names[index])) {
        cut.inputs_changed = 1;
        findings.push_back("an input changed: " + names[index]);
        break;
      }
    }
    std::vector<std::string> torn;
    std::vector<std::string> old;
    for (std::size_t index = 0; index < layout_.headers.size(); ++index) {
      const std::string& header = names[index];
      const std::optional<std::string>& bytes = found[index];
      const auto before = layout_.old_headers.find(header);
      const std::optional<std::string> old_bytes =
          before == layout_.old_headers.end()
              ? std::nullopt
              : std::optional<std::string>(before->second);
      ++cut.headers_checked;
      if (bytes == reference_.headers.at(header)) {
        continue;
      }
      if (bytes != old_bytes) {
        torn.push_back(header + " (" +
                       (bytes ? std::to_string(bytes->size()) + " bytes"
                              : std::string("missing")) +
                       ")");
      } else if (cut.exited_zero == 1) {
        old.push_back(header);
      }
    }
    cut.torn_headers = static_cast<long>(torn.size());
    if (!torn.empty()) {
      findings.push_back(std::to_string(torn.size()) +
                         " headers neither old nor new: " + FirstFew(torn));
    }
    cut.old_after_exit_zero = static_cast<long>(old.size());
    cut.runs_old_after_exit_zero = old.empty() ? 0 : 1;
    if (!old.empty()) {
      findings.push_back(
          "exit status 0, yet " + std::to_string(old.size()) + " of " +
          std::to_string(layout_.headers.size()) +
          " headers are old after the power came back: " + FirstFew(old));
    }
    cut.left_temporaries = Temporaries(area_).empty() ? 0 : 1;

    // The next run mends what may be mended.
    const RunResult next = RunDirhead(area_, arguments_);
    if (next.exit_status != 0) {
      cut.next_run_failures = 1;
      findings.push_back("the next run failed with exit status " +
                         std::to_string(next.exit_status) + ": " +
                         next.error_output);
    } else {
      std::vector<std::string> wrong = Differing(reference_.headers);
      if (ReadFile(area_ + "COUNT") != reference_.count) {
        wrong.insert(wrong.begin(), "COUNT");
      }
      if (!wrong.empty()) {
        cut.next_run_failures = 1;
        findings.push_back("the next run exited 0, yet left " +
                           std::to_string(wrong.size()) +
                           " files unlike an uncut run's: " + FirstFew(wrong));
      }
    }
    const std::vector<std::string> leftovers = Temporaries(area_);
    if (next.exit_status == 0 && !leftovers.empty()) {
      cut.leftovers = static_cast<long>(leftovers.size());
      findings.push_back(
          std::to_string(leftovers.size()) +
          " temporaries left after the next run: " + FirstFew(leftovers));
    }

    if (HeaderDate() != reference_.date) {
      return false;
    }
    figures_.Add(cut);
    if (findings.size() > 1) {
      std::string text;
      for (const std::string& finding : findings) {
        text += "\n  " + finding;
      }
      ADD_FAILURE() << Title() << ": " << text;
    }
    return true;
  }

  void CutAtRandomMoments() {
    MakeReference();
    if (HasFatalFailure()) {
      return;
    }
    layout_.MakeOldHeaders(reference_.headers);
    if (HasFatalFailure()) {
      return;
    }
    MakeImage();
    if (HasFatalFailure()) {
      return;
    }
    std::vector<double> times;
    std::vector<double> tails;
    for (int run = 0; run < kTimingRuns; ++run) {
      double tail = 0;
      times.push_back(TimeUncutRun(&tail));
      tails.push_back(tail);
    }
    std::sort(times.begin(), times.end());
    std::sort(tails.begin(), tails.end());
    uncut_seconds_ = times[times.size() / 2];

    std::mt19937 random(BaseSeed() +
                        static_cast<unsigned>(GetParam().directories) * 2 +
                        (GetParam().keep_going ? 1 : 0));
    // From before the run's first step to a while after its end.
    std::uniform_real_distribution<double> moment(0.0, 1.25 * uncut_seconds_);
    // From the last progress line to a little after the time an uncut run
    // takes from there to its end: the last rename, the folders' sync, the
    // lock's removal and the exit.
    tail_seconds_ = tails[tails.size() / 2];
    std::uniform_real_distribution<double> after_last_line(
        0.0, 1.25 * tail_seconds_);
    const int cuts = NumberFromEnvironment("DIRHEAD_POWER_CUTS", kDefaultCuts);
    for (int done = 0; done < cuts;) {
      const bool aimed = done % 2 == 1;
      const auto delay = std::chrono::duration_cast<Clock::duration>(
          Seconds(aimed ? after_last_line(random) : moment(random)));
      if (CutOnce(delay, aimed)) {
        ++done;
      } else {
        // Past midnight the new headers show another date.
        MakeReference();
        ASSERT_FALSE(HasFatalFailure());
      }
    }
  }

  ImageFolder images_;
  std::vector<std::string> arguments_;
  std::string area_;
  std::string error_path_;
  Layout layout_{GetParam().directories};
  Reference reference_;
  double uncut_seconds_ = 0;
  double tail_seconds_ = 0;  // from its last progress line to its end
  Figures figures_;
};

TEST_P(PowerLossTest, EveryHeaderWholeAndExitZeroMeansAllNew) {
  CutAtRandomMoments();
}

INSTANTIATE_TEST_SUITE_P(
    Areas, PowerLossTest,
    ::testing::Values(AreaCase{1, false}, AreaCase{1, true},
                      AreaCase{50, false}, AreaCase{50, true},
                      AreaCase{2000, false}, AreaCase{2000, true}),
    [](const ::testing::TestParamInfo<AreaCase>& info) {
      return "Directories" + std::to_string(info.param.directories) +
             (info.param.keep_going ? "KeepGoing" : "");
    });

}  // namespace
}  // namespace dirhead::testing
