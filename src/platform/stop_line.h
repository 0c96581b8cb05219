// The line a run stopped from outside (a signal on POSIX, a console event
// on Windows) leaves on the standard error: "dirhead: stopped by SIGTERM",
// then "; " and the stop note when one is set, and a line end. Both
// platforms build it in their handlers, where nothing may allocate or
// lock: into a fixed buffer, with byte copies alone.
#ifndef DIRHEAD_PLATFORM_STOP_LINE_H_
#define DIRHEAD_PLATFORM_STOP_LINE_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace dirhead {

// The most of a stop note a handler keeps (see Console::SetStopNote).
inline constexpr std::size_t kMaxStopNote = 1024;

// Room for the whole line: "dirhead: stopped by ", the longest cause
// ("CTRL_SHUTDOWN_EVENT", "SIGRTMIN+30"), "; ", the longest note and the
// line end.
inline constexpr std::size_t kStopLineCapacity = 64 + kMaxStopNote;

// Room for a cause made of a name and a number ("SIGRTMIN+2").
inline constexpr std::size_t kStopCauseCapacity = 32;

// Writes "dirhead: stopped by <cause>", "; <note>" unless `note` is empty,
// and "\n" (LF, as every line on the standard error ends) into `line`, and
// returns the line's length. Whatever would run past the buffer is left
// out; with a cause of up to 40 bytes and a note of up to kMaxStopNote,
// nothing is. Async-signal-safe; never fails.
std::size_t BuildStopLine(std::string_view cause, std::string_view note,
                          std::span<char, kStopLineCapacity> line) noexcept;

// Writes `prefix` and `number` in decimal ("SIGRTMIN+" and 2, "signal "
// and 99) into `cause`, for a cause known only by its number, and returns
// the cause's length, cut as BuildStopLine cuts. Async-signal-safe; never
// fails.
std::size_t NumberedCause(std::string_view prefix, unsigned number,
                          std::span<char, kStopCauseCapacity> cause) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_STOP_LINE_H_
