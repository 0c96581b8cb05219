/*
 * Sorts failures into those of one directory and those of the whole run.
 */
#include "run/reporter.h"

namespace dirhead {

bool IsDirectoryFailure(const FatalError& error) {
  // Checked before the site, since memory can run out at a listing's site too.
  if (error.message() == Message::kOutOfMemory) {
    return false;
  }
  switch (error.site()) {
    case Site::kListingPath:
    case Site::kListingOpen:
    case Site::kListingRead:
    case Site::kListingSize:
    case Site::kListingClose:
    case Site::kHeaderPath:
    case Site::kHeaderOpen:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
      return true;
    default:
      return false;
  }
}

}  // namespace dirhead
