#include "platform/posix/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

// Runs `write` with the standard descriptor `standard` on `descriptor`,
// and puts it back before anything is checked.
Status Redirected(int standard, int descriptor,
                  const std::function<Status()>& write) {
  std::fflush(nullptr);
  const int saved = dup(standard);
  dup2(descriptor, standard);
  Status status = write();
  dup2(saved, standard);
  close(saved);
  return status;
}

TEST(PosixConsoleTest, AFailedWriteIsADeviceErrorWithItsErrno) {
  const PosixFileSystem files;  // a closed pipe is an error, not a death
  PosixConsole console;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  const Outcome broken = {IoStatus::kDeviceError, Refusal::kNone, EPIPE};
  EXPECT_EQ(OutcomeOf(Redirected(STDOUT_FILENO, pipe_ends[1],
                                 [&] { return console.Write("x"); })),
            broken);
  EXPECT_EQ(OutcomeOf(Redirected(STDERR_FILENO, pipe_ends[1],
                                 [&] { return console.WriteError("x"); })),
            broken);
  close(pipe_ends[1]);
}

// A standard output handed over non-blocking is waited for, however slow
// its reader: every byte arrives.
TEST(PosixConsoleTest, ANonBlockingOutputIsWaitedFor) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  std::string bytes;
  for (int i = 0; bytes.size() < (1U << 20); ++i) {
    bytes += std::to_string(i) + "\r\n";
  }
  PosixConsole console;
  const Status status = Redirected(STDOUT_FILENO, pipe_ends[1],
                                   [&] { return console.Write(bytes); });
  close(pipe_ends[1]);
  reader.join();
  close(pipe_ends[0]);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

}  // namespace
}  // namespace dirhead::posix
