/*
 * Turns the paths a run gives, bytes in the OEM code page, into the wide ones Windows takes, and
 * answers questions about them. SystemPath comes first: the helpers that cut or compare names look
 * for "\" alone, so a "/" must be gone by then. FollowedAttributes and FinalPathOf ask about an
 * open file or folder, while the splitting and prefix helpers work on the text only. SpelledPath
 * and WholePath both rest on FullPathOf, and differ in what they do when it fails. No state is
 * kept between calls.
 */
#include "platform/windows/paths.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "platform/windows/handle.h"

namespace dirhead::windows {
namespace {

bool IsDriveLetter(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Bytes Windows refuses in a name; a colon only names a drive.
bool IsUsableName(const std::string& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Unsigned, because a plain char may be negative: 0x8E, a letter in many OEM code pages, would
    // then count as below 0x20 and be refused.
    const auto value = static_cast<unsigned char>(path[i]);
    if (value < 0x20 || value == 0x7F) {
      return false;
    }
    switch (path[i]) {
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      case ':':
        // "C:DIR1" passes; "AB:X", "1:X" and ":X" do not. At index 1 there is a first byte to look
        // at.
        if (i != 1 || !IsDriveLetter(path[0])) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// The path made whole by GetFullPathNameW; nothing when Windows cannot
// say.
std::optional<std::wstring> FullPathOf(const std::wstring& path) {
  // Asked with no buffer, Windows counts the closing NUL; asked with one that fits, it does not.
  // So a good second length is below `needed`, and one that is not means the path grew in between,
  // as when the current folder changed.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return std::nullopt;
  }
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return std::nullopt;
  }
  full.resize(length);
  return full;
}

}  // namespace

bool SystemPath(const std::string& path, std::wstring* wide) {
  if (!IsUsableName(path)) {
    return false;
  }
  std::string separated = path;
  std::replace(separated.begin(), separated.end(), '/', '\\');
  // A name refused above leaves `wide` as it was; bytes the code page cannot read leave it empty.
  wide->clear();
  // MultiByteToWideChar takes a length of zero for an error, so the empty path has to be answered
  // before it.
  if (separated.empty()) {
    return true;
  }
  const int length =
      MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                          static_cast<int>(separated.size()), nullptr, 0);
  if (length <= 0) {
    return false;
  }
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, separated.data(),
                      static_cast<int>(separated.size()), wide->data(), length);
  return true;
}

std::string OemBytes(const wchar_t* name) {
  // With -1 the closing NUL is counted: "DIR1" gives 5 and is cut to 4 below. An empty name gives
  // 1 and a failure 0, and both come back as "".
  const int length =
      WideCharToMultiByte(CP_OEMCP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, name, -1, bytes.data(), length, nullptr,
                      nullptr);
  bytes.resize(static_cast<std::size_t>(length - 1));
  return bytes;
}

bool IsPipeName(const std::wstring& path) {
  constexpr std::wstring_view kPipes = L"\\\\.\\pipe\\";
  // Longer, not as long: the bare prefix names no pipe. Only the path's letters are lowered, as
  // the prefix is in small letters already.
  return path.size() > kPipes.size() &&
         std::equal(kPipes.begin(), kPipes.end(), path.begin(),
                    [](wchar_t a, wchar_t b) { return a == towlower(b); });
}

bool FollowedAttributes(const std::wstring& path, DWORD* attributes) {
  // Asking for the attributes alone gets past a file that another program holds without sharing,
  // and a folder opens only with FILE_FLAG_BACKUP_SEMANTICS.
  const Handle handle(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle.get(), &information) == 0) {
    return false;
  }
  *attributes = information.dwFileAttributes;
  return true;
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = 0;
  return FollowedAttributes(path, &attributes) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring FolderOf(const std::wstring& path) {
  // The colon counts too, so "C:NAME" splits into "C:" and "NAME". NameOf cuts at the same place,
  // so that the two parts joined are the path again.
  const std::size_t separator = path.find_last_of(L"\\:");
  return separator == std::wstring::npos ? std::wstring()
                                         : path.substr(0, separator + 1);
}

std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

bool FinalPathOf(HANDLE handle, std::wstring* final_path) {
  final_path->assign(MAX_PATH, L'\0');
  // A buffer too small gets back the size needed, closing NUL included, and the second attempt
  // uses it. A length that fits leaves the NUL out, hence the strict comparison. On false,
  // `final_path` holds nothing of use.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, final_path->data(), static_cast<DWORD>(final_path->size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return false;
    }
    if (length < final_path->size()) {
      final_path->resize(length);
      return true;
    }
    final_path->resize(length);
  }
  return false;
}

std::wstring WithoutLongPrefix(std::wstring_view path) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kLongNetwork = L"\\\\?\\UNC\\";
  // The network prefix is tried first, as it begins with the shorter one: "\\?\UNC\host\share"
  // would otherwise become "UNC\host\share".
  if (path.substr(0, kLongNetwork.size()) == kLongNetwork) {
    return L"\\\\" + std::wstring(path.substr(kLongNetwork.size()));
  }
  if (path.substr(0, kLong.size()) == kLong) {
    return std::wstring(path.substr(kLong.size()));
  }
  return std::wstring(path);
}

bool SpelledPath(const std::wstring& path, std::wstring* spelled) {
  const std::optional<std::wstring> full = FullPathOf(path);
  if (!full) {
    return false;
  }
  const std::wstring folder = FolderOf(*full);
  // Only the folder is looked up, since GetLongPathNameW fails on what does not exist and the last
  // name may be a file still to be made.
  const DWORD long_needed = GetLongPathNameW(folder.c_str(), nullptr, 0);
  if (long_needed == 0) {
    return false;
  }
  std::wstring long_folder(long_needed, L'\0');
  const DWORD long_length =
      GetLongPathNameW(folder.c_str(), long_folder.data(), long_needed);
  if (long_length == 0 || long_length >= long_needed) {
    return false;
  }
  long_folder.resize(long_length);
  *spelled = long_folder + NameOf(*full);
  return true;
}

std::wstring WholePath(const std::wstring& path) {
  return FullPathOf(path).value_or(path);
}

}  // namespace dirhead::windows
