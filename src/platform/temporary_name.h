// The name of a replacement's temporary file, on every system:
// ".<name>.dirhead-<pid>-<start>-XXXXXX" beside the target, where <name>
// is as much of the target's name as fits, <pid> and <start> name the
// process that writes it (its process id and the time it started, as the
// system counts it), and the six letters at the end make it unique.
//
// The writer's numbers are written in decimal, without leading zeros, on
// POSIX and Windows alike: that is how the POSIX platform has always
// written them, so that the temporaries a killed run of an earlier version
// left are still recognised and cleared; the numbers read as the system's
// own tools (ps, Task Manager) show a process; and a name is read back
// from its mark on, so a fixed width would buy nothing.
#ifndef DIRHEAD_PLATFORM_TEMPORARY_NAME_H_
#define DIRHEAD_PLATFORM_TEMPORARY_NAME_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dirhead {

// What every temporary's name carries after the borrowed name.
inline constexpr std::string_view kTemporaryMark = ".dirhead-";

// The letters at the end of a temporary's name, made unique when the file
// is created: the pattern holds as many 'X' in their place.
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// The process that writes a temporary: its id, and when it started, in the
// system's own count (clock ticks after boot on Linux, 0 where the system
// cannot tell; a FILETIME on Windows).
struct TemporaryWriter {
  unsigned long long process = 0;
  unsigned long long start = 0;

  bool operator==(const TemporaryWriter&) const = default;
};

// ".dirhead-<process>-<start>-XXXXXX": what follows the borrowed name in
// the pattern of a temporary of `writer`'s. Fails only for want of memory.
std::string TemporarySuffix(const TemporaryWriter& writer);
std::wstring WideTemporarySuffix(const TemporaryWriter& writer);

// ".dirhead-XXXXXX": the pattern's end where a path leaves no room for the
// writer. Such a temporary is never taken for a dead run's.
inline constexpr std::string_view kAnonymousTemporarySuffix = ".dirhead-XXXXXX";

// The writer that a file's name (its last name only) says wrote it, when
// the name is exactly of the form ".<name>.dirhead-<process>-<start>-" and
// six ASCII letters or digits, where <name> may be empty (a path that left
// no room for any of the target's name) and both numbers are decimal
// digits alone that fit in 64 bits, the process not 0; nothing for any
// other name, which is never a temporary of dirhead's.
std::optional<TemporaryWriter> TemporaryWriterOf(std::string_view name);
std::optional<TemporaryWriter> TemporaryWriterOf(std::wstring_view name);

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_TEMPORARY_NAME_H_
