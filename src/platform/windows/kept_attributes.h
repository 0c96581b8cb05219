// What a replaced file keeps of the one it replaces: its archive, hidden,
// system and not-indexed attributes. Its security comes from the folder,
// as any new file's does.
#ifndef DIRHEAD_PLATFORM_WINDOWS_KEPT_ATTRIBUTES_H_
#define DIRHEAD_PLATFORM_WINDOWS_KEPT_ATTRIBUTES_H_

#include "platform/windows/win32.h"

namespace dirhead::windows {

// The attributes a replacement takes over from the file it replaces.
inline constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes the file that replaces the one `existing` has open is
// made with: the kept ones that file has, or FILE_ATTRIBUTE_NORMAL when it
// has none of them or Windows cannot say.
DWORD KeptAttributesOf(HANDLE existing);

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_KEPT_ATTRIBUTES_H_
