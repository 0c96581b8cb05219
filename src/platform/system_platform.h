// The real machine of the target this build is for: POSIX or Windows.
#ifndef DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_
#define DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_

#include <functional>

#include "platform/platform.h"

namespace dirhead {

// Sets up the machine's file system, console and clock, and counts the
// processors the run may use, hands them to `body` and returns what it
// returns; the file system is torn down (open files abandoned) before this
// returns.
int WithSystemPlatform(const std::function<int(Platform&)>& body);

// Hands `body` the machine's console alone, with nothing else set up (no
// handler, no file) and returns what it returns.
int WithSystemConsole(const std::function<int(Console&)>& body);

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_SYSTEM_PLATFORM_H_
