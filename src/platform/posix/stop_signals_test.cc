#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/console.h"
#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using StopSignalsTest = PosixFileSystemTest;

// In a forked child: the standard error goes to `error_path`, the child
// works in `folder`, and every signal is at its default action and
// unblocked, as for a run started afresh. No core file lands in the area,
// whatever the signal.
void BecomeStoppableChild(const std::string& error_path,
                          const std::string& folder) {
  prctl(PR_SET_DUMPABLE, 0);
  const int error_output =
      open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (error_output < 0 || dup2(error_output, STDERR_FILENO) < 0 ||
      chdir(folder.c_str()) != 0) {
    _exit(2);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) {
    sigaction(number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// Replacements are started until one is refused, each finished at once
// when `finish` says so; the refusal comes back.
Status StartUntilRefused(FileSystem& files, const std::string& folder,
                         bool finish,
                         std::vector<std::unique_ptr<Replacement>>* open) {
  for (;;) {
    std::unique_ptr<Replacement> file;
    if (Status refused = files.Replace(folder + Numbered("F", open->size()),
                                       Durability::kDurable, &file);
        !refused.ok()) {
      return refused;
    }
    EXPECT_TRUE(file->Append("x").ok());
    if (finish) {
      EXPECT_TRUE(file->Finish().ok());
    }
    open->push_back(std::move(file));
    if (open->size() > static_cast<std::size_t>(kMaxReplacementsAtOnce)) {
      return {};  // nothing refused: the test fails below
    }
  }
}

// A temporary that the stopping signals' handler has no room for is
// removed at once, never kept unknown. Out of descriptors, a replacement
// is refused for that reason; once finished, replacements hold no
// descriptor, and as many as the handler keeps may wait at once.
TEST_F(StopSignalsTest, NoTemporaryIsKeptThatTheHandlerDoesNotKnow) {
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "holding descriptors");
    std::vector<std::unique_ptr<Replacement>> open;
    const std::size_t descriptors_before = OpenDescriptorCount();
    Status refused;
    {
      const DescriptorLimit limit(descriptors_before + 64);
      refused = StartUntilRefused(files(), folder(), finish, &open);
    }
    if (finish) {
      EXPECT_EQ(open.size(), static_cast<std::size_t>(kMaxReplacementsAtOnce));
      // Out of memory, as the run takes a failure that work ahead caused.
      EXPECT_EQ(OutcomeOf(refused), (Outcome{IoStatus::kNoMemory}));
      EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
    } else {
      EXPECT_GE(open.size(), 32U);
      EXPECT_EQ(OutcomeOf(refused),
                (Outcome{IoStatus::kNoDescriptor, Refusal::kNone, EMFILE}));
    }
    EXPECT_EQ(Names().size(), open.size());
    EXPECT_EQ(PendingTemporaries().size(), open.size());
    // Finished or not, they still commit.
    for (std::size_t i = 0; i < 3 && i < open.size(); ++i) {
      EXPECT_TRUE(open[i]->Commit().ok());
    }
    open.clear();
    EXPECT_THAT(Names(), ElementsAre("F0", "F1", "F2"));
    EXPECT_THAT(PendingTemporaries(), IsEmpty());
    for (const std::string& name : Names()) {
      unlink(Path(name).c_str());
    }
  }
}

// The handler keeps a temporary by its folder's descriptor and its name,
// so a deep folder, whose temporaries' paths are long, holds as many as any
// other.
TEST_F(StopSignalsTest, TemporariesInADeepFolderAreKeptAsAnyOther) {
  std::string deep;
  for (int level = 0; level < 4; ++level) {
    deep += std::string(200, static_cast<char>('A' + level)) + "/";
    area_.MakeFolder(deep);
  }
  const std::string long_folder = Path(deep);
  ASSERT_GT(long_folder.size(), 800U);
  std::vector<std::unique_ptr<Replacement>> open(100);
  for (std::size_t i = 0; i < open.size(); ++i) {
    ASSERT_TRUE(files()
                    .Replace(long_folder + Numbered("F", i),
                             Durability::kDurable, &open[i])
                    .ok())
        << i;
    ASSERT_TRUE(open[i]->Append("x").ok());
    ASSERT_TRUE(open[i]->Finish().ok());
  }
  EXPECT_EQ(PendingTemporaries().size(), open.size());
  ASSERT_TRUE(open.front()->Commit().ok());
  open.clear();
  EXPECT_THAT(PendingTemporaries(), IsEmpty());
}

// How a child process is stopped in the test below.
enum class Stop {
  kSignal,             // the signal sent to the process
  kSignalOtherThread,  // sent to a thread that only waits
  kFaultOtherThread,   // that thread writes where it may not
  kAbortOtherThread,   // that thread calls abort()
};

// Every signal that ends a process removes every temporary (a finished
// one too) and the lock file, says on the standard error what stopped the
// run, with the note set last, and ends the process by that signal, also
// when it lands on another thread than the one that replaces, or is a
// fault of that thread.
TEST_F(StopSignalsTest, AStoppingSignalRemovesEveryTemporary) {
  Put("HED", "old header");
  Put("COUNT", "old count");
  struct Case {
    int signal_number;
    Stop stop;
    const char* note;  // the last of two notes, or nullptr: none set
    std::string line;
  };
  const std::vector<Case> cases = {
      {SIGINT, Stop::kSignal, nullptr, "dirhead: stopped by SIGINT\n"},
      {SIGTERM, Stop::kSignal, "writing area/DIR7.HED",
       "dirhead: stopped by SIGTERM; writing area/DIR7.HED\n"},
      {SIGHUP, Stop::kSignal, "", "dirhead: stopped by SIGHUP\n"},
      {SIGQUIT, Stop::kSignal, nullptr, "dirhead: stopped by SIGQUIT\n"},
      {SIGUSR1, Stop::kSignal, nullptr, "dirhead: stopped by SIGUSR1\n"},
      {SIGUSR2, Stop::kSignal, nullptr, "dirhead: stopped by SIGUSR2\n"},
      {SIGALRM, Stop::kSignal, nullptr, "dirhead: stopped by SIGALRM\n"},
      {SIGVTALRM, Stop::kSignal, nullptr, "dirhead: stopped by SIGVTALRM\n"},
      {SIGPROF, Stop::kSignal, nullptr, "dirhead: stopped by SIGPROF\n"},
      {SIGXCPU, Stop::kSignal, nullptr, "dirhead: stopped by SIGXCPU\n"},
      {SIGIO, Stop::kSignal, nullptr, "dirhead: stopped by SIGIO\n"},
      {SIGRTMIN + 2, Stop::kSignal, nullptr,
       "dirhead: stopped by SIGRTMIN+2\n"},
      {SIGTERM, Stop::kSignalOtherThread, "n",
       "dirhead: stopped by SIGTERM; n\n"},
      {SIGHUP, Stop::kSignalOtherThread, nullptr,
       "dirhead: stopped by SIGHUP\n"},
      {SIGSEGV, Stop::kFaultOtherThread, "writing area/DIR7.HED",
       "dirhead: stopped by SIGSEGV; writing area/DIR7.HED\n"},
      // Fault signals sent from outside, a trap's among them.
      {SIGTRAP, Stop::kSignal, nullptr, "dirhead: stopped by SIGTRAP\n"},
      {SIGSYS, Stop::kSignal, "n", "dirhead: stopped by SIGSYS; n\n"},
      {SIGSEGV, Stop::kSignal, nullptr, "dirhead: stopped by SIGSEGV\n"},
      {SIGFPE, Stop::kSignalOtherThread, nullptr,
       "dirhead: stopped by SIGFPE\n"},
      {SIGABRT, Stop::kAbortOtherThread, nullptr,
       "dirhead: stopped by SIGABRT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Named after this process: another checkout's tests may run at once.
    const std::string error_path =
        ::testing::TempDir() + "dirhead-stop-line-" + std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      BecomeStoppableChild(error_path, folder());
      PosixFileSystem files;
      PosixConsole console;
      std::vector<std::unique_ptr<Replacement>> open(4);
      if (!files.LockWorkingFolder().ok() ||
          !files.Replace(Path("HED"), Durability::kDurable, &open[0]).ok() ||
          !files.Replace(Path("NEW"), Durability::kDurable, &open[1]).ok() ||
          !files.Replace(Path("COUNT"), Durability::kScratch, &open[2]).ok() ||
          !files.Replace(Path("DONE"), Durability::kDurable, &open[3]).ok()) {
        _exit(2);
      }
      // The bytes are never looked at: only the temporaries left are.
      for (const auto& file : open) {
        (void)file->Append("new");
      }
      (void)open[3]->Finish();
      if (c.note != nullptr) {
        console.SetStopNote("an earlier note, longer than the last");
        console.SetStopNote(c.note);
      }
      std::thread waiting([&] {
        const pid_t thread = gettid();
        // The pipes only wake the other side; a failure shows as a wait
        // that never ends or a thread id that never comes.
        (void)write(ready[1], &thread, sizeof thread);
        char byte = 0;
        (void)read(go[0], &byte, 1);
        if (c.stop == Stop::kFaultOtherThread) {
          // A page nobody may touch: a real fault, which no sanitizer
          // takes for an error of its own first.
          void* page = mmap(nullptr, 4096, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          *static_cast<volatile int*>(page) = 1;
        } else if (c.stop == Stop::kAbortOtherThread) {
          std::abort();
        }
        for (;;) {
          pause();
        }
      });
      for (;;) {
        pause();
      }
    }
    close(ready[1]);
    close(go[0]);
    pid_t thread = 0;
    ASSERT_EQ(read(ready[0], &thread, sizeof thread),
              static_cast<ssize_t>(sizeof thread));
    close(ready[0]);
    EXPECT_EQ(Names().size(), 7U);  // four temporaries and the lock file
    if (c.stop == Stop::kSignalOtherThread) {
      ASSERT_EQ(syscall(SYS_tgkill, child, thread, c.signal_number), 0);
    } else if (c.stop == Stop::kSignal) {
      ASSERT_EQ(kill(child, c.signal_number), 0);
    }
    // Only wakes the child's thread; closing the pipe would too.
    (void)write(go[1], "g", 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << status;
    EXPECT_THAT(Names(), ElementsAre("COUNT", "HED"));
    EXPECT_EQ(Get("HED"), "old header");
    std::ifstream error_output(error_path, std::ios::binary);
    std::string written;
    std::string line;
    while (std::getline(error_output, line)) {
      // Under an emulator (qemu, for another processor) the emulator adds
      // its own line about a signal that dumps core.
      if (!line.starts_with("qemu: ")) {
        written += line + "\n";
      }
    }
    EXPECT_EQ(written, c.line);
    unlink(error_path.c_str());
  }
}

// What a child process stopped by a signal left: its wait status and what
// it wrote on the standard error, emulators' own lines left out. `body`
// runs in the child, with every signal at its default action, in the
// area, and is to end by a signal.
struct Stopped {
  int status = 0;
  std::string error_output;
};
Stopped RunStopped(const std::string& folder,
                   const std::function<void()>& body) {
  const std::string error_path =
      ::testing::TempDir() + "dirhead-stopped-" + std::to_string(getpid());
  const pid_t child = fork();
  if (child == 0) {
    BecomeStoppableChild(error_path, folder);
    body();
    _exit(3);
  }
  Stopped stopped;
  EXPECT_EQ(waitpid(child, &stopped.status, 0), child);
  std::ifstream error_output(error_path, std::ios::binary);
  std::string line;
  while (std::getline(error_output, line)) {
    if (!line.starts_with("qemu: ")) {
      stopped.error_output += line + "\n";
    }
  }
  unlink(error_path.c_str());
  return stopped;
}

bool EndedBy(const Stopped& stopped, int signal_number) {
  return WIFSIGNALED(stopped.status) &&
         WTERMSIG(stopped.status) == signal_number;
}

// Once a run's folder of temporaries has been moved and decoys of the same
// names put at the old path, a stop removes the temporaries where they
// are, through the folder they were made in, and no decoy.
TEST_F(StopSignalsTest, TemporariesAreRemovedFromTheFolderTheyWereMadeIn) {
  area_.MakeFolder("LISTS");
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const std::string lists = Path("LISTS/");
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, STDERR_FILENO) < 0) {
      _exit(2);
    }
    PosixFileSystem files;
    std::vector<std::unique_ptr<Replacement>> open(8);
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (!files
               .Replace(lists + Numbered("DIR", i) + ".HED",
                        Durability::kDurable, &open[i])
               .ok() ||
          !open[i]->Append("new").ok() ||
          (i % 2 == 0 && !open[i]->Finish().ok())) {
        _exit(2);
      }
    }
    (void)write(ready[1], "r", 1);
    char byte = 0;
    (void)read(go[0], &byte, 1);
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const std::vector<std::string> temporaries = Names("LISTS");
  ASSERT_EQ(temporaries.size(), 8U);
  ASSERT_EQ(rename(Path("LISTS").c_str(), Path("MOVED").c_str()), 0);
  area_.MakeFolder("LISTS");
  for (const std::string& name : temporaries) {
    Put("LISTS/" + name, "decoy");
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Path("LISTS/" + name).c_str(), kNobody, kNobody), 0);
    }
  }
  ASSERT_EQ(kill(child, SIGTERM), 0);
  close(go[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_THAT(Names("MOVED"), IsEmpty());
  EXPECT_EQ(Names("LISTS"), temporaries);
  for (const std::string& name : temporaries) {
    EXPECT_EQ(Get("LISTS/" + name), "decoy");
  }
}

int g_signal_at_making = 0;
bool g_signal_after_making = false;

// Makes the temporary and sends this process the signal just before or
// just after.
int SignalWhileMaking(int folder, char* name, int flags, mode_t mode) {
  if (!g_signal_after_making) {
    kill(getpid(), g_signal_at_making);
  }
  const int made = g_real_calls.mkostemp(folder, name, flags, mode);
  if (g_signal_after_making) {
    kill(getpid(), g_signal_at_making);
  }
  return made;
}

// A signal that comes while a temporary is being made, a fault signal
// too, leaves nothing: the handler knows the name before the file exists.
TEST_F(StopSignalsTest, ASignalWhileATemporaryIsMadeLeavesNothing) {
  Put("HED", "old");
  for (const int signal_number : {SIGTERM, SIGSYS, SIGTRAP, SIGSEGV}) {
    for (const bool after : {false, true}) {
      SCOPED_TRACE(std::to_string(signal_number) + (after ? " after" : ""));
      const Stopped stopped = RunStopped(folder(), [&] {
        PosixFileSystem files;
        g_real_calls = ActiveSystemCalls();
        g_signal_at_making = signal_number;
        g_signal_after_making = after;
        ActiveSystemCalls().mkostemp = SignalWhileMaking;
        std::unique_ptr<Replacement> file;
        (void)files.Replace(Path("HED"), Durability::kDurable, &file);
      });
      EXPECT_TRUE(EndedBy(stopped, signal_number)) << stopped.status;
      EXPECT_THAT(Names(), ElementsAre("HED"));
      EXPECT_EQ(Get("HED"), "old");
    }
  }
}

int g_signal_at_commit = 0;

// The sync before the rename, and the rename itself, each followed by the
// signal.
int SignalAfterSync(int descriptor) {
  const int synced = g_real_calls.fsync(descriptor);
  kill(getpid(), g_signal_at_commit);
  return synced;
}
int SignalAfterRename(int from_folder, const char* from, int to_folder,
                      const char* to) {
  const int renamed = g_real_calls.rename(from_folder, from, to_folder, to);
  kill(getpid(), g_signal_at_commit);
  return renamed;
}

// The stop line names exactly the headers in place: the note staged for a
// header is the one a stop reads from the moment its rename is done, and
// not a moment before.
TEST_F(StopSignalsTest, TheStopLineNamesExactlyTheHeadersInPlace) {
  for (const int signal_number : {SIGTERM, SIGSEGV}) {
    for (const bool after : {false, true}) {
      SCOPED_TRACE(std::to_string(signal_number) + (after ? " after" : ""));
      Put("HED", "old");
      const Stopped stopped = RunStopped(folder(), [&] {
        PosixFileSystem files;
        PosixConsole console;
        std::unique_ptr<Replacement> file;
        if (!files.Replace(Path("HED"), Durability::kDurable, &file).ok() ||
            !file->Append("new").ok()) {
          _exit(2);
        }
        console.SetStopNote("none is written");
        console.StageStopNote("HED is written");
        g_real_calls = ActiveSystemCalls();
        g_signal_at_commit = signal_number;
        if (after) {
          ActiveSystemCalls().rename = SignalAfterRename;
        } else {
          ActiveSystemCalls().fsync = SignalAfterSync;
        }
        (void)file->Commit();
        console.SetStopNote("HED is written");
      });
      EXPECT_TRUE(EndedBy(stopped, signal_number)) << stopped.status;
      EXPECT_EQ(Get("HED"), after ? "new" : "old");
      EXPECT_EQ(stopped.error_output,
                std::string("dirhead: stopped by ") +
                    (signal_number == SIGTERM ? "SIGTERM" : "SIGSEGV") +
                    (after ? "; HED is written\n" : "; none is written\n"));
      EXPECT_THAT(Names(), ElementsAre("HED"));
    }
  }
}

// A signal the tool was started with ignored (as nohup does) stays
// ignored; one with its default action gets the cleanup handler.
TEST(PosixProcessTest, InheritedIgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction saved_hangup {};
  struct sigaction saved_terminate {};
  sigaction(SIGHUP, &ignore, &saved_hangup);
  sigaction(SIGTERM, &fallback, &saved_terminate);
  {
    const PosixFileSystem files;
    struct sigaction hangup {};
    struct sigaction terminate {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGTERM, nullptr, &terminate);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);
    EXPECT_NE(terminate.sa_handler, SIG_DFL);
    EXPECT_NE(terminate.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &saved_hangup, nullptr);
  sigaction(SIGTERM, &saved_terminate, nullptr);
}

void OwnHandler(int /*signal_number*/) {}
void OwnInfoHandler(int /*signal_number*/, siginfo_t* /*info*/,
                    void* /*context*/) {}

// What the program around the file system handles itself keeps its
// handler and flags, a fault's too (as a sanitizer's would); one left at
// its default gets the file system's; and no signal stays held.
TEST(PosixProcessTest, HandlersOfOthersStayTheirOwn) {
  struct Case {
    int signal_number;
    bool info;  // an SA_SIGINFO handler
  };
  const Case cases[] = {
      {SIGALRM, false}, {SIGUSR1, true}, {SIGBUS, false}, {SIGRTMIN + 3, true}};
  std::vector<struct sigaction> saved(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    struct sigaction own {};
    if (cases[i].info) {
      own.sa_sigaction = OwnInfoHandler;
      own.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
      own.sa_handler = OwnHandler;
    }
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(cases[i].signal_number, &own, &saved[i]), 0);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction saved_user2 {};
  sigaction(SIGUSR2, &fallback, &saved_user2);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  {
    const PosixFileSystem files;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.signal_number);
      struct sigaction now {};
      ASSERT_EQ(sigaction(c.signal_number, nullptr, &now), 0);
      if (c.info) {
        EXPECT_EQ(now.sa_sigaction, &OwnInfoHandler);
        EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_RESTART),
                  SA_SIGINFO | SA_RESTART);
      } else {
        EXPECT_EQ(now.sa_handler, &OwnHandler);
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0);
      }
    }
    struct sigaction user2 {};
    sigaction(SIGUSR2, nullptr, &user2);
    EXPECT_NE(user2.sa_handler, SIG_DFL);
    sigset_t mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    for (const int signal_number : {SIGTERM, SIGHUP, SIGALRM, SIGUSR2}) {
      EXPECT_EQ(sigismember(&mask_after, signal_number),
                sigismember(&mask_before, signal_number))
          << signal_number;
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    sigaction(cases[i].signal_number, &saved[i], nullptr);
  }
  sigaction(SIGUSR2, &saved_user2, nullptr);
}

}  // namespace
}  // namespace dirhead::posix
