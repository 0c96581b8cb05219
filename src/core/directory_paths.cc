/*
 * Builds a directory's listing and header paths together, but keeps a failure as a value instead
 * of letting it out. It is thrown when Get or Check is called on that path.
 */
#include "core/directory_paths.h"

#include "core/conversions.h"

namespace dirhead {

const std::string& KeptPath::Get() const {
  Check();
  return path_;
}

void KeptPath::Check() const {
  if (failure_) {
    throw *failure_;
  }
}

DirectoryPaths PathsOf(std::string_view listing_prefix,
                       std::string_view number_text) {
  std::string listing;
  try {
    listing = Join(Join(listing_prefix, "DIR", Site::kListingPath), number_text,
                   Site::kListingPath);
  } catch (const FatalError& failure) {
    // The header's path holds the listing's: too long for the same reason,
    // at its own step.
    return {
        KeptPath(failure),
        KeptPath(FatalError(Message::kIllegalFunctionCall, Site::kHeaderPath))};
  }
  std::string header;
  try {
    header = Join(listing, ".HED", Site::kHeaderPath);
  } catch (const FatalError& failure) {
    // A listing path of 32764 to 32767 characters is still usable; only the four of ".HED" do not
    // fit.
    return {KeptPath(std::move(listing)), KeptPath(failure)};
  }
  return {KeptPath(std::move(listing)), KeptPath(std::move(header))};
}

}  // namespace dirhead
