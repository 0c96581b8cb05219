#include "platform/windows/kept_attributes.h"

namespace dirhead::windows {

DWORD KeptAttributesOf(HANDLE existing) {
  // A file made with no attribute at all must be made FILE_ATTRIBUTE_NORMAL.
  DWORD kept = FILE_ATTRIBUTE_NORMAL;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(existing, &information) != 0 &&
      (information.dwFileAttributes & kKeptAttributes) != 0) {
    kept = information.dwFileAttributes & kKeptAttributes;
  }
  return kept;
}

}  // namespace dirhead::windows
