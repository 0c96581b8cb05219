/*
 * Pins the exact bytes of both builders, comparing whole strings so that a lost line end or a
 * stray byte shows. Two helpers give each call a fresh buffer of the declared capacity and keep
 * only the length it returns. The cases run from ordinary causes and notes to input that overruns
 * the buffer.
 */
#include "platform/stop_line.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace dirhead {
namespace {

std::string Line(std::string_view cause, std::string_view note) {
  std::array<char, kStopLineCapacity> line{};
  const std::size_t length = BuildStopLine(cause, note, line);
  // The builder writes no terminating NUL, so the returned length alone marks where the text ends.
  return {line.data(), length};
}

std::string Cause(std::string_view prefix, unsigned number) {
  std::array<char, kStopCauseCapacity> cause{};
  const std::size_t length = NumberedCause(prefix, number, cause);
  return {cause.data(), length};
}

TEST(StopLineTest, TheCauseAndTheNoteOnOneLine) {
  struct Case {
    std::string cause;
    std::string note;
    std::string line;
  };
  // In the last case the literal is split after \xC9, as the escape would otherwise take the 'A'
  // for another hex digit. Its line is 20 + 6 + 2 + 5 + 1 = 34 bytes.
  const Case cases[] = {
      {"SIGINT", "", "dirhead: stopped by SIGINT\n"},
      {"SIGTERM", "writing area/DIR7.HED",
       "dirhead: stopped by SIGTERM; writing area/DIR7.HED\n"},
      {"CTRL_C_EVENT", "n", "dirhead: stopped by CTRL_C_EVENT; n\n"},
      // Bytes are bytes: a note's are copied as they are.
      {"SIGHUP",
       std::string("\x01\xC9"
                   "A\r\n",
                   5),
       std::string("dirhead: stopped by SIGHUP; \x01\xC9"
                   "A\r\n\n",
                   34)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Line(c.cause, c.note), c.line);
  }
}

// The longest cause and note fit whole, the line end included; only what
// no handler hands it is cut, at the buffer's end.
TEST(StopLineTest, TheLongestNoteFitsAndMoreIsCut) {
  const std::string note(kMaxStopNote, 'n');
  for (const char* cause : {"CTRL_SHUTDOWN_EVENT", "SIGRTMIN+30"}) {
    EXPECT_EQ(Line(cause, note),
              "dirhead: stopped by " + std::string(cause) + "; " + note + "\n");
  }
  // The whole would be 20 + 100 + 2 + 1024 + 1 = 1147 bytes against room for 1088, so the last 59
  // go, the line end among them.
  const std::string cut = Line(std::string(100, 'c'), note);
  EXPECT_EQ(cut.size(), kStopLineCapacity);
  EXPECT_EQ(cut, ("dirhead: stopped by " + std::string(100, 'c') + "; " + note)
                     .substr(0, kStopLineCapacity));
}

TEST(StopLineTest, ACauseKnownByItsNumber) {
  EXPECT_EQ(Cause("SIGRTMIN+", 0), "SIGRTMIN+0");
  EXPECT_EQ(Cause("SIGRTMIN+", 30), "SIGRTMIN+30");
  EXPECT_EQ(Cause("signal ", 99), "signal 99");
  EXPECT_EQ(Cause("signal ", 4294967295U), "signal 4294967295");
  // The prefix alone fills all 32 bytes, so the digit is dropped.
  EXPECT_EQ(Cause(std::string(40, 'p'), 7),
            std::string(kStopCauseCapacity, 'p'));
}

}  // namespace
}  // namespace dirhead
