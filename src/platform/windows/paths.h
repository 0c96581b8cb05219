// Paths as the run gives them (bytes in the OEM code page, "\" or "/"
// between folders, "C:" for a drive) and as Windows names them (wide
// characters, "\" alone), and what a path names.
#ifndef DIRHEAD_PLATFORM_WINDOWS_PATHS_H_
#define DIRHEAD_PLATFORM_WINDOWS_PATHS_H_

#include <string>
#include <string_view>

#include "platform/windows/win32.h"

namespace dirhead::windows {

// The path as Windows names it: OEM code page bytes made wide, "/" as
// "\"; "" stays "". False for a name Windows cannot hold (control bytes,
// < > " | ? *, a ":" other than after a drive letter) or the code page
// cannot read.
bool SystemPath(const std::string& path, std::wstring* wide);

// A name as the OEM code page spells it; what it cannot spell becomes its
// default character.
std::string OemBytes(const wchar_t* name);

// Whether `path` names a named pipe ("\\.\pipe\...", in any letter case),
// told by its name alone, since opening one would take a connection that
// its server waits for.
bool IsPipeName(const std::wstring& path);

// The attributes of what is at `path`, links followed as the opens follow
// them; false when nothing can be opened there to ask.
bool FollowedAttributes(const std::wstring& path, DWORD* attributes);

// Whether `path` names a folder, links followed.
bool IsFolder(const std::wstring& path);

// The folder part of a path, with its final separator, or "" for the
// current folder of the current drive.
std::wstring FolderOf(const std::wstring& path);

// The last name of a path, after its final separator or drive.
std::wstring NameOf(const std::wstring& path);

// The file a handle has open, links and short names resolved; false when
// Windows cannot say.
bool FinalPathOf(HANDLE handle, std::wstring* final_path);

// The path without the "\\?\" that lets it be long: "\\?\C:\A" is "C:\A",
// "\\?\UNC\host\share" is "\\host\share".
std::wstring WithoutLongPrefix(std::wstring_view path);

// The whole path that `path` spells, its folders by their long names and
// its last name as given; false when Windows cannot say.
bool SpelledPath(const std::wstring& path, std::wstring* spelled);

// The path made whole against the current folder (of its drive), so that
// entering another folder leaves it naming the same file; as it was when
// Windows cannot say.
std::wstring WholePath(const std::wstring& path);

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_PATHS_H_
