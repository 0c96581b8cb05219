#include "platform/posix/releaser.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::mutex g_events_mutex;
std::vector<std::string> g_events;  // from every thread, in order
std::atomic<bool> g_release_held = false;
std::atomic<int> g_releases_done = 0;
pthread_t g_test_thread{};

void Event(const std::string& event) {
  const std::lock_guard lock(g_events_mutex);
  g_events.push_back(event);
}

std::vector<std::string> Events() {
  const std::lock_guard lock(g_events_mutex);
  return g_events;
}

void ClearEvents() {
  const std::lock_guard lock(g_events_mutex);
  g_events.clear();
}

// Closes a replaced file once the hold is lifted (5 s at most, so that a
// test that forgets cannot hang), noting what it held and where.
int RecordingRelease(int descriptor) {
  for (int waited = 0; g_release_held.load() && waited < 5000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct stat status {};
  const bool known = fstat(descriptor, &status) == 0;
  Event("release inode " + std::to_string(known ? status.st_ino : 0) +
        " links " + std::to_string(known ? status.st_nlink : 99) +
        (pthread_equal(pthread_self(), g_test_thread) != 0 ? " on the test"
                                                           : ""));
  const int closed = g_real_calls.release_replaced(descriptor);
  ++g_releases_done;
  return closed;
}

class ReleaseTest : public HookedCallsTest {
 protected:
  ReleaseTest() {
    ClearEvents();
    g_release_held = false;
    g_releases_done = 0;
    g_test_thread = pthread_self();
    ActiveSystemCalls().release_replaced = RecordingRelease;
  }
  ~ReleaseTest() override { g_release_held = false; }

  ino_t InodeOf(const std::string& name) {
    struct stat status {};
    EXPECT_EQ(lstat(Path(name).c_str(), &status), 0) << name;
    return status.st_ino;
  }

  // Replaces `name` with `bytes` through `files`, whole.
  void Replaced(PosixFileSystem& files, const std::string& name,
                const std::string& bytes) {
    std::unique_ptr<Replacement> file;
    ASSERT_TRUE(files.Replace(Path(name), Durability::kDurable, &file).ok());
    ASSERT_TRUE(file->Append(bytes).ok());
    ASSERT_TRUE(file->Commit().ok());
  }

  // The files that the first 16 renames of `files` replace are freed by
  // the renames: a run of a few headers starts no thread.
  void PastTheFirstRenames(PosixFileSystem& files) {
    Put("FIRST", "old");
    for (int i = 0; i < 16; ++i) {
      Replaced(files, "FIRST", "new");
    }
    EXPECT_THAT(Events(), IsEmpty());
  }
};

// The rename leaves the file it replaced held, without a name, until a
// thread of the file system's closes it; all are let go before the file
// system ends. A new name replaces nothing; with no releasing thread, or
// below a descriptor limit of 1024, the rename frees the old file itself.
TEST_F(ReleaseTest, AReplacedFileIsLetGoOnAThreadOfItsOwn) {
  struct Case {
    const char* what;
    int threads;
    rlim_t descriptor_limit;  // 0: as it is
    bool released;
  };
  const Case cases[] = {
      {"four threads", 4, 0, true},
      {"one thread", 1, 0, true},
      {"no thread", 0, 0, false},
      {"a descriptor limit of 512", 4, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("OLD", "old");
    const ino_t old_inode = InodeOf("OLD");
    ClearEvents();
    const std::size_t descriptors = OpenDescriptorCount();
    {
      std::optional<DescriptorLimit> limit;
      if (c.descriptor_limit != 0) {
        limit.emplace(c.descriptor_limit);
      }
      PosixFileSystem files;
      files.SetReleasingThreads(c.threads);
      PastTheFirstRenames(files);
      Replaced(files, "OLD", "new");
      Replaced(files, "NEW", "new");
    }
    EXPECT_EQ(Get("OLD"), "new");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (c.released) {
      EXPECT_THAT(Events(),
                  ElementsAre("release inode " + std::to_string(old_inode) +
                              " links 0"));
    } else {
      EXPECT_THAT(Events(), IsEmpty());
    }
    ASSERT_EQ(unlink(Path("NEW").c_str()), 0);
  }
}

enum class FullAt { kNothing, kWrite, kCreation };
std::atomic<FullAt> g_full_at = FullAt::kNothing;
// The failing call returns only once the file held is let go, as when the
// releasing thread closes it between the failure and the look at what is
// waiting.
std::atomic<bool> g_full_after_release = false;

// The call armed in g_full_at fails once with ENOSPC and lifts the hold
// on the releasing thread; every write and creation is noted.
bool FullDiskOnCue(Call call) {
  const FullAt at = call == Call::kWrite      ? FullAt::kWrite
                    : call == Call::kMkostemp ? FullAt::kCreation
                                              : FullAt::kNothing;
  if (at == FullAt::kNothing) {
    return false;
  }
  FullAt armed = at;
  if (g_full_at.compare_exchange_strong(armed, FullAt::kNothing)) {
    Event("full");
    const int done = g_releases_done.load();
    g_release_held = false;
    if (g_full_after_release) {
      for (int waited = 0; g_releases_done.load() == done && waited < 5000;
           ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Time for the releasing thread to count the file out, too.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    errno = ENOSPC;
    return true;
  }
  Event(at == FullAt::kWrite ? "write" : "creation");
  return false;
}

// A full disk may be replaced files not yet let go: the header's write,
// COUNT's rewrite or the temporary's creation that met it waits for all
// of them and is tried once more, also when the file was let go between
// the failure and the look at what is waiting (its room came too late for
// the call). With none waiting, and none let go since the call began, the
// full disk is reported at once.
TEST_F(ReleaseTest, AFullDiskWaitsForTheReplacedFilesAndTriesAgain) {
  struct Case {
    const char* what;
    FullAt at;
    bool released_first;
    bool let_go_before_the_look = false;
  };
  const Case cases[] = {
      {"a header's write", FullAt::kWrite, true},
      {"COUNT's rewrite", FullAt::kWrite, true},
      {"a temporary's creation", FullAt::kCreation, true},
      {"a header's write, let go before the look", FullAt::kWrite, true, true},
      {"COUNT's rewrite, let go before the look", FullAt::kWrite, true, true},
      {"a temporary's creation, let go before the look", FullAt::kCreation,
       true, true},
      {"a header's write, nothing waiting", FullAt::kWrite, false},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    SCOPED_TRACE(what);
    const bool count = what.starts_with("COUNT");
    ClearEvents();
    Put("OLD", "old");
    PosixFileSystem files;
    std::unique_ptr<ScratchFile> scratch;
    if (count) {
      ASSERT_TRUE(files.OpenScratch(Path("COUNT"), &scratch).ok());
    }
    if (c.released_first) {
      PastTheFirstRenames(files);
      g_release_held = true;
      Replaced(files, "OLD", "new");  // its release waits for the hold
    }
    ActiveSystemCalls() = HookedCalls<FullDiskOnCue>();
    ActiveSystemCalls().release_replaced = RecordingRelease;
    ClearEvents();
    g_full_after_release = c.let_go_before_the_look;
    g_full_at = c.at;
    Status status;
    std::unique_ptr<Replacement> file;
    if (count) {
      status = scratch->Rewrite("numbers");
    } else {
      status = files.Replace(Path("HED"), Durability::kDurable, &file);
      if (status.ok()) {
        status = file->Append("header");
      }
    }
    ActiveSystemCalls() = g_real_calls;
    ActiveSystemCalls().release_replaced = RecordingRelease;
    g_full_after_release = false;
    if (!c.released_first) {
      EXPECT_EQ(OutcomeOf(status),
                (Outcome{IoStatus::kNoSpace, Refusal::kNone, ENOSPC}));
      EXPECT_THAT(Events(), ElementsAre("creation", "full"));
      continue;
    }
    EXPECT_EQ(OutcomeOf(status), kFine);
    if (!status.ok()) {
      continue;
    }
    // The failed call, the release it waited for, the same call again.
    const std::vector<std::string> events = Events();
    const auto full = std::find(events.begin(), events.end(), "full");
    ASSERT_GE(events.end() - full, 3) << testing::PrintToString(events);
    EXPECT_TRUE(full[1].starts_with("release inode ")) << full[1];
    EXPECT_EQ(full[2], c.at == FullAt::kWrite ? "write" : "creation");
    if (file != nullptr) {
      ASSERT_TRUE(file->Commit().ok());
      EXPECT_EQ(Get("HED"), "header");
      ASSERT_EQ(unlink(Path("HED").c_str()), 0);
    } else {
      EXPECT_EQ(Get("COUNT"), "numbers");
    }
  }
}

}  // namespace
}  // namespace dirhead::posix
