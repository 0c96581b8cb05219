// <windows.h> as every Windows unit includes it: without the parts of
// Win32 dirhead never calls, and without the min and max macros, which
// would hide std::min and std::max.
#ifndef DIRHEAD_PLATFORM_WINDOWS_WIN32_H_
#define DIRHEAD_PLATFORM_WINDOWS_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // DIRHEAD_PLATFORM_WINDOWS_WIN32_H_
